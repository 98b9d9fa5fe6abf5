#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

namespace mirelo {

// One "key = value" line of an INI file.
struct IniValue final
{
    int line = 0;  // from 1
    QString key;   // "section/key" below a [section] other than [General]
    QString value; // without its double quotes and a trailing "; comment"
};

struct IniText final
{
    QList<IniValue> values; // in the order of the file
    QList<int> badLines;    // neither a comment, a [section] nor "key = value"
};

// Reads INI text as people write it and QSettings does: UTF-8, one
// "key = value" a line (CR LF or LF), comment lines and the rest of a line
// after an unquoted ";" left out, a value in double quotes kept as it is
// inside them (\" and \\ for a quote and a backslash). Values stay text:
// QSettings' serialised forms such as @Variant(...) are never unpacked here.
IniText readIniText(QByteArrayView text);

} // namespace mirelo
