#pragma once

#include <QByteArray>
#include <QString>

namespace mirelo {

// A list file's text as the text box holds it: every line break a CR LF.
// The bytes are read by their byte-order mark (UTF-16 or UTF-32, little or
// big endian, as Windows Notepad saves "Unicode"; or UTF-8 with its mark),
// and as UTF-8 without one. The mark is not part of the text.
QString listFromBytes(const QByteArray &bytes);

} // namespace mirelo
