#pragma once

#include <QString>

namespace mirelo {

// What page analysis reports for one address: 0 the title, 1 the keywords,
// 2 the description. Each holds text cut out of the page, "无" or "超时".
struct PageInfo final
{
    QString title;
    QString keywords;
    QString description;

    friend bool operator==(const PageInfo &, const PageInfo &) = default;
};

inline const QString NotFoundText = QStringLiteral("无");
inline const QString FailedText = QStringLiteral("超时");

} // namespace mirelo
