#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace mirelo {

// The words of a watch-word list file: one a line (UTF-8), trimmed; blank
// lines and lines beginning with "#" left out.
QStringList readWatchWordFile(QByteArrayView text);

// The default list that ships with Mirelo (data/watch-words.txt, installed
// to share/mirelo/): gambling, lottery, pornography, pharmacy, fake invoices
// and loan scams, in Chinese and English.
const QStringList &defaultWatchWords();

// The words of a watch_words setting: a comma list (ASCII or full-width
// commas), each word trimmed, empty ones left out.
QStringList parseWatchWords(const QString &list);

// The words a batch watches for: those of the setting watch_words, or the
// default list when it is empty, or none for "none"; then those of
// watch_words_add. Each word once.
QStringList watchWordsFor(const QString &watchWords, const QString &watchWordsAdd);

} // namespace mirelo
