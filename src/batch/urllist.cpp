#include "urllist.h"

#include "batchtext.h"

#include <algorithm>
#include <cstring>

namespace mirelo {

namespace {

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

qsizetype commaCount(QStringView text)
{
    return std::count_if(text.begin(), text.end(), isComma);
}

// The marker has no border (no proper head that is also its tail), so its
// occurrences never overlap and a count over any window is exact.
qsizetype markerCount(QStringView text)
{
    return text.count(HeadMarker);
}

// The common head and tail of two texts, compared a block at a time.
constexpr qsizetype CompareBlock = 256;

qsizetype commonPrefix(QStringView a, QStringView b)
{
    const qsizetype limit = std::min(a.size(), b.size());
    qsizetype i = 0;
    while (i + CompareBlock <= limit && std::memcmp(a.data() + i, b.data() + i, CompareBlock * sizeof(QChar)) == 0)
        i += CompareBlock;
    while (i < limit && a[i] == b[i])
        ++i;
    return i;
}

qsizetype commonSuffix(QStringView a, QStringView b, qsizetype limit)
{
    qsizetype i = 0;
    while (i + CompareBlock <= limit
           && std::memcmp(a.data() + a.size() - i - CompareBlock, b.data() + b.size() - i - CompareBlock,
                          CompareBlock * sizeof(QChar)) == 0)
        i += CompareBlock;
    while (i < limit && a[a.size() - i - 1] == b[b.size() - i - 1])
        ++i;
    return i;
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

    // Markers that overlap the edit lie within MarkerMargin of it.
    constexpr qsizetype MarkerMargin = 9;
    const qsizetype markersFrom = std::max<qsizetype>(0, position - MarkerMargin);

    const QStringView old(m_text);
    m_urlCount -= countUrls(old.sliced(from, to - from));
    m_nonSpaceChars -= nonSpaceCount(old.sliced(position, removed));
    m_commas -= commaCount(old.sliced(position, removed));
    m_markers -= markerCount(old.sliced(markersFrom).first(
            std::min(old.size() - markersFrom, position + removed + MarkerMargin - markersFrom)));

    // Not QString::replace, which moves the whole tail: taking an entry off
    // the head, or putting a marker in front, must cost what the edit costs.
    m_text.remove(position, removed);
    m_text.insert(position, added.data(), added.size());

    const QStringView now(m_text);
    to += added.size() - removed;
    m_urlCount += countUrls(now.sliced(from, to - from));
    m_nonSpaceChars += nonSpaceCount(added);
    m_commas += commaCount(added);
    m_markers += markerCount(now.sliced(markersFrom).first(
            std::min(now.size() - markersFrom, position + added.size() + MarkerMargin - markersFrom)));
}

void UrlListText::reset(const QString &text)
{
    m_text = text;
    m_urlCount = countUrls(m_text);
    m_nonSpaceChars = nonSpaceCount(m_text);
    m_commas = commaCount(m_text);
    m_markers = markerCount(m_text);
}

std::optional<ListEdit> UrlListText::commaConversion() const
{
    if (m_commas == 0)
        return std::nullopt;
    const auto first = std::find_if(m_text.cbegin(), m_text.cend(), isComma);
    const auto last = std::find_if(m_text.crbegin(), m_text.crend(), isComma).base();
    const qsizetype position = first - m_text.cbegin();
    const qsizetype removed = last - first;
    return ListEdit{position, removed, commasToLineBreaks(m_text.sliced(position, removed))};
}

ListEdit UrlListText::entryTaken(const QString &entry) const
{
    // With k markers at the head and none elsewhere, "marker + entry + CR LF"
    // can only stand right behind them, unless the entry holds a marker.
    const qsizetype leading = leadingMarkers();
    if (m_markers == leading && !entry.contains(HeadMarker)) {
        const qsizetype at = leading * HeadMarker.size();
        if (QStringView(m_text).sliced(at).startsWith(entry) && isCrLfAt(m_text, at + entry.size()))
            return {at, entry.size() + 2, {}};
        return {0, 0, HeadMarker};
    }
    return differingMiddle(m_text, withoutHeadEntry(m_text, entry));
}

qsizetype UrlListText::leadingMarkers() const
{
    qsizetype count = 0;
    while (QStringView(m_text).sliced(count * HeadMarker.size()).startsWith(HeadMarker))
        ++count;
    return count;
}

ListEdit differingMiddle(QStringView old, QStringView wanted)
{
    qsizetype prefix = commonPrefix(old, wanted);
    if (prefix > 0 && old[prefix - 1] == u'\r')
        --prefix; // keep CR LF pairs whole
    const qsizetype limit = std::min(old.size(), wanted.size()) - prefix;
    qsizetype suffix = commonSuffix(old, wanted, limit);
    if (suffix > 0 && old[old.size() - suffix] == u'\n')
        --suffix;
    return {prefix, old.size() - suffix - prefix, wanted.sliced(prefix, wanted.size() - suffix - prefix).toString()};
}

} // namespace mirelo
