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
    QString value; // without its double quotes
};

// A line that is not read as a value, and why.
struct IniFault final
{
    enum Kind {
        NotKeyValue, // neither a comment, a [section] nor "key = value"
        NotUtf8,     // its bytes are not UTF-8 text
        HoldsNul,    // a NUL byte, which no text of a setting may hold
    };
    int line = 0;
    Kind kind = NotKeyValue;
};

struct IniText final
{
    QList<IniValue> values; // in the order of the file
    QList<IniFault> faults; // in the order of the file
};

// Reads INI text as people write it: UTF-8 (a leading byte-order mark left
// out), one "key = value" a line (CR LF or LF). A line whose first
// character is ";" or "#" is a comment, whatever it holds; elsewhere both
// are text, so that "Mozilla/5.0 (X11; Linux x86_64)" is a value whole. A value may stand in
// double quotes (\" and \\ for a quote and a backslash), and then nothing
// may follow them. Values stay text: QSettings' serialised forms such as
// @Variant(...) are never unpacked here.
IniText readIniText(QByteArrayView text);

} // namespace mirelo
