#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <bitset>

namespace mirelo {

// Finds any of a list of words in a text in one pass, ignoring case and
// full-width forms: "ＣＡＳＩＮＯ" holds "casino". The work per character of
// the text is bounded by the words sharing its first letter, so a long text
// costs its length, not its length times the words.
class WordMatcher final
{
public:
    explicit WordMatcher(const QStringList &words);

    bool isEmpty() const { return m_words.isEmpty(); }
    // The first word (as given) that occurs in text, by where it begins;
    // empty when none does.
    QString find(QStringView text) const;

    // The character as words are compared: full-width ASCII as ASCII,
    // then Unicode's simple case folding.
    static char16_t fold(char16_t c);

private:
    struct Word final
    {
        QString folded;
        QString given;
    };
    bool matchesAt(QStringView text, qsizetype at, const QString &folded) const;

    QList<Word> m_words; // by their first folded character
    std::bitset<0x10000> m_firsts;
};

} // namespace mirelo
