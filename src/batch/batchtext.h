#pragma once

#include <QString>
#include <QStringList>

namespace mirelo {

// The text work of a batch, apart from the engine that drives it.

inline const QString HeadMarker = QStringLiteral("v@o@r@d@a@");

// The characters a batch reads as line breaks besides CR LF: the ASCII comma
// and the full-width one a Chinese input method types.
inline bool isComma(QChar c)
{
    return c == u',' || c == u'\uFF0C';
}

// The list with every comma turned into CR LF.
QString commasToLineBreaks(QString list);

// The list text shown once entry has left its head, word for word: the
// marker in front of list, then every "marker + entry + CR LF" deleted. The
// list's commas are already line breaks.
QString withoutHeadEntry(const QString &list, const QString &entry);

// The address fetched and written for an entry: trimmed, with "http://" in
// front unless it already names http or https.
QString entryAddress(const QString &entry);

// Seconds in the general format of a single-precision value: at most seven
// significant digits, no trailing zeros ("2.5").
QString formatSeconds(double seconds);

// What adding the local sites' names makes of the list: each name followed by ",",
// every "," then a CR LF, in front of the old text; the old text unchanged
// when there are no names.
QString prependSiteNames(const QStringList &names, const QString &oldText);

QString progressCaption(qsizetype total, qsizetype index, const QString &entry);
QString finalCaption(qsizetype total, const QString &seconds);

} // namespace mirelo
