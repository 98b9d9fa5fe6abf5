#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QUtf8StringView>

namespace mirelo {

// The history's times: UTC as Qt::ISODateWithMs writes it,
// "2026-12-01T08:00:00.000Z"; empty for an invalid time.
QString historyTimeText(const QDateTime &time);
// The time of a historyTimeText(), in UTF-16 or as SQLite holds it; other
// forms through Qt's parser. Invalid for a text that is none.
QDateTime historyTimeFromText(QStringView text);
QDateTime historyTimeFromText(QUtf8StringView text);

} // namespace mirelo
