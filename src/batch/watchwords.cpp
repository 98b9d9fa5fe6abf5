/*
 * Builds the list of watch words: from the built-in resource file or a comma setting, plus added
 * words, in order with duplicates removed.
 */
#include "watchwords.h"

#include <QFile>

namespace mirelo {

QStringList readWatchWordFile(QByteArrayView text)
{
    QStringList words;
    const QString lines = QString::fromUtf8(text);
    // Split on LF only; a CR before it is removed by trimmed, so files with CR LF line ends read
    // the same.
    for (QStringView line : QStringView(lines).split(u'\n')) {
        const QString word = line.trimmed().toString();
        if (!word.isEmpty() && !word.startsWith(u'#'))
            words << word;
    }
    return words;
}

const QStringList &defaultWatchWords()
{
    // Read once, on first call; where assertions are off, a failed open gives an empty list.
    static const QStringList words = [] {
        QFile file(QStringLiteral(":/mirelo/watch-words.txt"));
        const bool opened = file.open(QIODevice::ReadOnly);
        Q_ASSERT(opened); // built in
        return opened ? readWatchWordFile(file.readAll()) : QStringList();
    }();
    return words;
}

QStringList parseWatchWords(const QString &list)
{
    QStringList words;
    for (QString word : QString(list).replace(u'\uFF0C', u',').split(u',')) {
        word = word.trimmed();
        if (!word.isEmpty())
            words << word;
    }
    return words;
}

QStringList watchWordsFor(const QString &watchWords, const QString &watchWordsAdd)
{
    QStringList words;
    if (watchWords.trimmed().isEmpty())
        words = defaultWatchWords();
    else if (watchWords.trimmed() != u"none")
        words = parseWatchWords(watchWords);
    words += parseWatchWords(watchWordsAdd);
    words.removeDuplicates();
    return words;
}

} // namespace mirelo
