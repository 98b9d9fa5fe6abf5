#pragma once

#include <QString>

namespace mirelo {

// Fields as spreadsheets should read them: as text. Page text is outside
// input; a title such as =HYPERLINK(...) would otherwise run as a formula
// when the file is opened.

// The field with an apostrophe in front when it begins with =, +, - or @.
QString formulaSafe(QString field);

// A field of a tab-separated line as one cell: its tabs and line breaks
// become spaces, and it is formulaSafe.
QString tabSeparatedCell(QString field);

} // namespace mirelo
