#include "inifile.h"

#include <optional>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// The value after "=": quoted, or plain up to a comment. Nothing when a
// quote is left open or text follows the closing one.
std::optional<QString> valueText(QStringView text)
{
    text = text.trimmed();
    if (!text.startsWith(u'"')) {
        const qsizetype comment = text.indexOf(u';');
        return (comment < 0 ? text : text.first(comment)).trimmed().toString();
    }
    QString value;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\\' && i + 1 < text.size() && (text[i + 1] == u'"' || text[i + 1] == u'\\')) {
            value += text[++i];
        } else if (c == u'"') {
            const QStringView rest = text.sliced(i + 1).trimmed();
            if (!rest.isEmpty() && !rest.startsWith(u';'))
                return std::nullopt;
            return value;
        } else {
            value += c;
        }
    }
    return std::nullopt;
}

} // namespace

IniText readIniText(QByteArrayView text)
{
    IniText read;
    QString section;
    int number = 0;
    const QString whole = QString::fromUtf8(text);
    for (const QStringView line : QStringView(whole).split(u'\n')) {
        ++number;
        const QStringView trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u';'))
            continue;
        if (trimmed.startsWith(u'[') && trimmed.endsWith(u']')) {
            section = trimmed.sliced(1, trimmed.size() - 2).trimmed().toString();
            if (section.compare(u"General"_s, Qt::CaseInsensitive) == 0)
                section.clear();
            continue;
        }
        const qsizetype equals = trimmed.indexOf(u'=');
        const QStringView key = equals < 0 ? QStringView() : trimmed.first(equals).trimmed();
        const std::optional<QString> value = equals < 0 ? std::nullopt : valueText(trimmed.sliced(equals + 1));
        if (key.isEmpty() || !value) {
            read.badLines.append(number);
            continue;
        }
        read.values.append({number, section.isEmpty() ? key.toString() : section + u'/' + key, *value});
    }
    return read;
}

} // namespace mirelo
