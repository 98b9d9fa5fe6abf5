#pragma once

#include <QString>

namespace mirelo {

// The text work of a batch, apart from the engine that drives it.

inline const QString HeadMarker = QStringLiteral("v@o@r@d@a@");

// The list with every ASCII comma turned into CR LF.
QString commasToLineBreaks(QString list);

// The list text shown once entry has left its head: the marker in front of
// list, then every "marker + entry + CR LF" deleted.
QString withoutHeadEntry(const QString &list, const QString &entry);

// The address fetched and written for an entry: trimmed, with "http://" in
// front unless it already names http or https.
QString entryAddress(const QString &entry);

// Seconds in the general format of a single-precision value: at most seven
// significant digits, no trailing zeros ("2.5").
QString formatSeconds(double seconds);

QString progressCaption(qsizetype total, qsizetype index, const QString &entry);
QString finalCaption(qsizetype total, const QString &seconds);

} // namespace mirelo
