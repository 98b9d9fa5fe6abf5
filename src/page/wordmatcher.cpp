/*
 * Folds each word, marks its first folded unit in m_firsts and sorts the words by that unit; find
 * then folds each unit of the text, skips units no word begins with, and tries only the words
 * sharing it, so the word that starts earliest wins.
 */
#include "wordmatcher.h"

#include <algorithm>

namespace mirelo {

char16_t WordMatcher::fold(char16_t c)
{
    // Below 0x80 only A to Z change; full-width 0xFF01 to 0xFF5E shift onto 0x21 to 0x7E before
    // case folding, so U+FF21 becomes 0x41 and then "a".
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c;
    if (c >= 0xFF01 && c <= 0xFF5E) // full-width ASCII
        c = char16_t(c - 0xFF01 + 0x21);
    return QChar::toCaseFolded(c);
}

WordMatcher::WordMatcher(const QStringList &words)
{
    for (const QString &word : words) {
        if (word.isEmpty())
            continue;
        QString folded = word;
        for (QChar &c : folded)
            c = QChar(fold(c.unicode()));
        m_firsts.set(folded.front().unicode());
        m_words.append({std::move(folded), word});
    }
    // Sorted by first character, words that may begin at a place are a range.
    std::stable_sort(m_words.begin(), m_words.end(),
                     [](const Word &a, const Word &b) { return a.folded.front() < b.folded.front(); });
}

bool WordMatcher::matchesAt(QStringView text, qsizetype at, const QString &folded) const
{
    if (text.size() - at < folded.size())
        return false;
    // Starts at 1 because find has already matched the first unit.
    for (qsizetype i = 1; i < folded.size(); ++i) {
        if (fold(text[at + i].unicode()) != folded[i].unicode())
            return false;
    }
    return true;
}

QString WordMatcher::find(QStringView text) const
{
    if (m_words.isEmpty())
        return {};
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char16_t first = fold(text[at].unicode());
        if (!m_firsts.test(first))
            continue;
        // The stable sort keeps the words' given order, so at one position the word listed earlier
        // wins.
        auto word = std::lower_bound(m_words.cbegin(), m_words.cend(), first,
                                     [](const Word &w, char16_t c) { return w.folded.front().unicode() < c; });
        for (; word != m_words.cend() && word->folded.front().unicode() == first; ++word) {
            if (matchesAt(text, at, word->folded))
                return word->given;
        }
    }
    return {};
}

} // namespace mirelo
