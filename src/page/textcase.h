#pragma once

#include <QString>
#include <QStringView>

namespace mirelo {

// Exactly QString::toLower, but fast on long pages.
QString lowerCased(QStringView text);

} // namespace mirelo
