#include "urllist.h"

#include <algorithm>

namespace mirelo {

namespace {

bool isComma(QChar c)
{
    return c == u',' || c == u'\uFF0C';
}

// A CR LF pair cannot overlap another one, so whether a piece begins or ends
// at i shows from the characters right beside i.
bool pieceStartsAt(QStringView text, qsizetype i)
{
    return i == 0 || isComma(text[i - 1]) || isCrLfAt(text, i - 2);
}

bool pieceEndsAt(QStringView text, qsizetype i)
{
    return i == text.size() || isComma(text[i]) || isCrLfAt(text, i);
}

qsizetype nonSpaceCount(QStringView text)
{
    return text.size() - std::count(text.begin(), text.end(), u' ');
}

} // namespace

qsizetype countUrls(QStringView listText)
{
    qsizetype count = 0;
    bool filled = false;
    for (qsizetype i = 0; i < listText.size(); ++i) {
        const QChar c = listText[i];
        if (isComma(c) || isCrLfAt(listText, i)) {
            count += filled;
            filled = false;
            if (c == u'\r')
                ++i;
        } else if (c != u' ') {
            filled = true;
        }
    }
    return count + filled;
}

bool isCrLfAt(QStringView text, qsizetype i)
{
    return i >= 0 && i + 1 < text.size() && text[i] == u'\r' && text[i + 1] == u'\n';
}

void UrlListText::replace(qsizetype position, qsizetype removed, QStringView added)
{
    // One character of margin on each side catches an edit that splits or
    // joins a CR LF pair; the pieces in [from, to) are all the edit can change.
    qsizetype from = std::max<qsizetype>(0, position - 1);
    while (!pieceStartsAt(m_text, from))
        --from;
    qsizetype to = std::min(m_text.size(), position + removed + 1);
    while (!pieceEndsAt(m_text, to))
        ++to;

    const QStringView old(m_text);
    m_urlCount -= countUrls(old.sliced(from, to - from));
    m_nonSpaceChars -= nonSpaceCount(old.sliced(position, removed));

    m_text.replace(position, removed, added.data(), added.size());

    to += added.size() - removed;
    m_urlCount += countUrls(QStringView(m_text).sliced(from, to - from));
    m_nonSpaceChars += nonSpaceCount(added);
}

void UrlListText::reset(const QString &text)
{
    m_text = text;
    m_urlCount = countUrls(m_text);
    m_nonSpaceChars = nonSpaceCount(m_text);
}

} // namespace mirelo
