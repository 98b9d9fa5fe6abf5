#pragma once

#include <QString>
#include <QStringView>

#include <algorithm>
#include <optional>

// The cuts that page analysis and charset reading make in a page's text,
// and the blank test they share with the list.
namespace mirelo {

// True when nothing is left of text once every U+0020 (no other character)
// is deleted: a blank list entry, a blank field, a blank charset name.
inline bool isBlank(QStringView text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c == u' '; });
}

// Each code point lower-cased on its own by the simple, one-to-one Unicode
// mapping, as 16-bit string libraries lower-case text: the result has the
// length of text ("İ" gives "i", where QString::toLower adds a combining
// dot). A surrogate pair is one code point; lone surrogates stay as they are.
QString lowerCased(QStringView text);
// The same, in the text itself: a page is never held twice for it.
void lowerCaseInPlace(QString &text);

// What comes before the first c; all of text when it has none.
inline QStringView beforeFirst(QStringView text, QChar c)
{
    const qsizetype at = text.indexOf(c);
    return at < 0 ? text : text.first(at);
}

// Piece 1 of text split at word: between its first and second occurrence,
// or to the end; nothing when the word does not occur.
inline std::optional<QStringView> secondPiece(QStringView text, QStringView word)
{
    const qsizetype first = text.indexOf(word);
    if (first < 0)
        return std::nullopt;
    const qsizetype start = first + word.size();
    const qsizetype second = text.indexOf(word, start);
    return text.sliced(start, (second < 0 ? text.size() : second) - start);
}

} // namespace mirelo
