#include "resultfile.h"

#include "spreadsheetcell.h"

#include <langinfo.h>
#include <locale.h>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

const QString LineEnd = u"\r\n"_s;

bool isUtf8(const QByteArray &charset)
{
    return charset.compare("UTF-8", Qt::CaseInsensitive) == 0 || charset.compare("UTF8", Qt::CaseInsensitive) == 0;
}

} // namespace

QString resultFileName(QDate date, bool xls)
{
    return u"查询结果("_s + date.toString(u"yyyy-MM-dd"_s) + (xls ? u").xls"_s : u").txt"_s);
}

QString resultEntryText(QueryCommand command, bool xls, const QString &address, const PageInfo &info)
{
    if (xls) {
        switch (command) {
        case QueryCommand::Title:
            return tabSeparatedCell(address) + u'\t' + tabSeparatedCell(info.title) + LineEnd;
        case QueryCommand::Keywords:
            return tabSeparatedCell(address) + u'\t' + tabSeparatedCell(info.keywords) + LineEnd;
        case QueryCommand::Description:
            return tabSeparatedCell(address) + u'\t' + tabSeparatedCell(info.description) + LineEnd;
        case QueryCommand::All:
            return tabSeparatedCell(address) + u'\t' + tabSeparatedCell(info.title) + u'\t' + tabSeparatedCell(info.keywords) + u'\t'
                + tabSeparatedCell(info.description) + LineEnd;
        }
    }
    QString text = u"网址:"_s + address + LineEnd;
    switch (command) {
    case QueryCommand::Title:
        text += u"标题:"_s + info.title + LineEnd;
        break;
    case QueryCommand::Keywords:
        text += u"关键词:"_s + info.keywords + LineEnd;
        break;
    case QueryCommand::Description:
        text += u"描述:"_s + info.description + LineEnd;
        break;
    case QueryCommand::All:
        text += u"标题:"_s + info.title + LineEnd + u"关键词:"_s + info.keywords + LineEnd + u"描述:"_s
            + info.description + LineEnd;
        break;
    }
    return text + LineEnd + LineEnd;
}

QByteArray localeCharset()
{
    // Read from the environment here rather than from the program's current
    // locale, which a library may have set to something else.
    const locale_t user = ::newlocale(LC_CTYPE_MASK, "", locale_t(nullptr));
    if (!user)
        return "UTF-8";
    const QByteArray name(::nl_langinfo_l(CODESET, user));
    ::freelocale(user);
    if (name.isEmpty() || name == "ANSI_X3.4-1968")
        return "UTF-8";
    return name;
}

ResultFile::ResultFile()
{
    setCharset(localeCharset());
}

void ResultFile::setCharset(const QByteArray &name)
{
    QStringEncoder encoder(name.constData());
    if (isUtf8(name) || !encoder.isValid()) {
        m_charset = "UTF-8";
        m_encoder = QStringEncoder(QStringConverter::Utf8);
        return;
    }
    m_charset = name;
    m_encoder = std::move(encoder);
}

bool ResultFile::open(const QString &path)
{
    if (!m_file.open(path, RecordFile::Append))
        return false;
    m_wantsBom = path.endsWith(u".xls"_s) && isUtf8(m_charset);
    return true;
}

bool ResultFile::append(const QString &text)
{
    // ICU's converters write "?" for what the set cannot hold, as Windows
    // does for the ANSI code page.
    QByteArray bytes = m_encoder.encode(text);
    // An empty file gets the mark with its first line, so a batch that writes
    // nothing leaves it empty and a second batch never adds another.
    if (m_wantsBom && m_file.size() == 0)
        bytes.prepend("\xEF\xBB\xBF");
    return m_file.append(bytes);
}

void ResultFile::close()
{
    m_file.close();
}

} // namespace mirelo
