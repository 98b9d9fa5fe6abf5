#include "historytime.h"

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// A unit of a UTF-16 or a UTF-8 text.
char16_t unitAt(QStringView text, qsizetype at)
{
    return text[at].unicode();
}

char16_t unitAt(QUtf8StringView text, qsizetype at)
{
    return static_cast<uchar>(text[at]);
}

// Every row has a time: its digits are read in place rather than through the
// general parser, but for texts of another form.
template<typename Text>
QDateTime timeFrom(Text text)
{
    const auto number = [&text](qsizetype from, qsizetype length) {
        int value = 0;
        for (qsizetype at = from; at < from + length; ++at) {
            const char16_t c = unitAt(text, at);
            if (c < u'0' || c > u'9')
                return -1;
            value = value * 10 + (c - u'0');
        }
        return value;
    };
    const auto is = [&text](qsizetype at, char16_t unit) { return unitAt(text, at) == unit; };
    if (text.size() == 24 && is(4, u'-') && is(7, u'-') && is(10, u'T') && is(13, u':') && is(16, u':')
        && is(19, u'.') && is(23, u'Z')) {
        const int year = number(0, 4);
        const QDate date(year, number(5, 2), number(8, 2));
        const QTime clock(number(11, 2), number(14, 2), number(17, 2), number(20, 3));
        if (year >= 0 && date.isValid() && clock.isValid())
            return QDateTime(date, clock, Qt::UTC);
    }
    return QDateTime::fromString(text.toString(), Qt::ISODateWithMs).toUTC();
}

} // namespace

// Its digits are put in place rather than going through the general
// formatter, but for years of another width.
QString historyTimeText(const QDateTime &time)
{
    if (!time.isValid())
        return {};
    const QDateTime utc = time.toUTC();
    const QDate date = utc.date();
    if (date.year() < 1000 || date.year() > 9999)
        return utc.toString(Qt::ISODateWithMs);
    const QTime clock = utc.time();
    QString text = u"0000-00-00T00:00:00.000Z"_s;
    const auto put = [&text](qsizetype end, int value) {
        for (qsizetype at = end; value > 0; --at, value /= 10)
            text[at] = QChar(u'0' + value % 10);
    };
    put(3, date.year());
    put(6, date.month());
    put(9, date.day());
    put(12, clock.hour());
    put(15, clock.minute());
    put(18, clock.second());
    put(22, clock.msec());
    return text;
}

QDateTime historyTimeFromText(QStringView text)
{
    return timeFrom(text);
}

QDateTime historyTimeFromText(QUtf8StringView text)
{
    return timeFrom(text);
}

} // namespace mirelo
