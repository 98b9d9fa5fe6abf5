/*
 * Turns raw INI bytes into key–value records and per-line faults, both carrying 1-based line
 * numbers. Each line is checked for being blank or a comment, then for NUL bytes and UTF-8, then
 * read as a section header or a key and value. The current section prefixes the keys that follow
 * it.
 */
#include "inifile.h"

#include <optional>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// The value after "=": quoted, or the rest of the line. Nothing when a
// quote is left open or text follows the closing one.
std::optional<QString> valueText(QStringView text)
{
    text = text.trimmed();
    if (!text.startsWith(u'"'))
        return text.toString();
    QString value;
    // A backslash escapes only a quote or another backslash; "a\qb" keeps its backslash.
    for (qsizetype i = 1; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\\' && i + 1 < text.size() && (text[i + 1] == u'"' || text[i + 1] == u'\\')) {
            value += text[++i];
        } else if (c == u'"') {
            // Text after the closing quote, as in "a" b, makes the line a fault.
            if (i + 1 < text.size())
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
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);
    IniText read;
    QString section;
    int number = 0;
    // The bound includes text.size() so that a last line with no newline is still read; a final
    // newline gives an empty slice, which is skipped.
    for (qsizetype start = 0; start <= text.size();) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        const QByteArrayView bytes = text.sliced(start, end - start);
        start = end + 1;
        ++number;
        const QByteArrayView trimmedBytes = bytes.trimmed();
        // Comments are recognised before the NUL and UTF-8 checks, so a comment line may hold any
        // bytes. The trim also drops the CR of CR LF.
        if (trimmedBytes.isEmpty() || trimmedBytes.startsWith(';') || trimmedBytes.startsWith('#'))
            continue;
        if (bytes.contains('\0')) {
            read.faults.append({number, IniFault::HoldsNul});
            continue;
        }
        if (!bytes.isValidUtf8()) {
            read.faults.append({number, IniFault::NotUtf8});
            continue;
        }
        const QString line = QString::fromUtf8(bytes);
        const QStringView trimmed = QStringView(line).trimmed();
        if (trimmed.startsWith(u'[') && trimmed.endsWith(u']')) {
            section = trimmed.sliced(1, trimmed.size() - 2).trimmed().toString();
            // Keys under [General] take no prefix, like keys above every section.
            if (section.compare(u"General"_s, Qt::CaseInsensitive) == 0)
                section.clear();
            continue;
        }
        const qsizetype equals = trimmed.indexOf(u'=');
        // The key ends at the first "=", so a key never holds one while a value may.
        const QStringView key = equals < 0 ? QStringView() : trimmed.first(equals).trimmed();
        const std::optional<QString> value = equals < 0 ? std::nullopt : valueText(trimmed.sliced(equals + 1));
        if (key.isEmpty() || !value) {
            read.faults.append({number, IniFault::NotKeyValue});
            continue;
        }
        read.values.append({number, section.isEmpty() ? key.toString() : section + u'/' + key, *value});
    }
    return read;
}

} // namespace mirelo
