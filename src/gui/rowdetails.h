#pragma once

#include "resultsmodel.h"

#include <QString>
#include <QStringList>

namespace mirelo {

// Why a row's fetch failed, as the window tells it: the kind in Chinese and
// the fetch's own words; those words alone for an earlier run's rows.
// Empty when it did not fail.
QString failureText(const ResultRow &row);

// Where a watch word stands in a text, the text's character references
// decoded as the watch compares them: the word as given and its place in
// the decoded text; an empty word when none occurs.
struct WatchWordPlace final
{
    QString text; // the decoded text
    QString word;
    qsizetype at = 0;
    qsizetype length = 0;
};
WatchWordPlace findWatchWord(const QString &field, const QStringList &words);

// The details of a row as HTML: its status, where it ended and how it got
// there, its problems, the watch word it holds marked where it stands, and
// its fields beside those of its previous record, the changed parts marked.
QString rowDetailsHtml(const ResultRow &row, const QStringList &watchWords);

} // namespace mirelo
