#pragma once

#include "pageinfo.h"
#include "querycommand.h"
#include "recordfile.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringEncoder>

namespace mirelo {

// "查询结果(yyyy-MM-dd).txt", or ".xls" for the tab-separated layout.
QString resultFileName(QDate date, bool xls);

// The lines one entry adds to the result file, each ended by CR LF. The text
// layout writes the fields as they are; the tab layout, which spreadsheets
// open, keeps each field in one cell (tabs and line breaks become spaces)
// and puts an apostrophe before one that a spreadsheet would take for a
// formula (beginning with =, +, - or @).
QString resultEntryText(QueryCommand command, bool xls, const QString &address, const PageInfo &info);

// The character set of the user's locale (LC_ALL, LC_CTYPE, LANG) as the C
// library names it: "UTF-8", "GBK", "GB18030", "BIG5"... The C locale's
// ASCII, and a locale the system does not have, count as UTF-8: in ASCII
// every Chinese label and title would be question marks.
QByteArray localeCharset();

// The result file of one batch: opened for appending, written in a character
// set (by default the locale's), one whole entry at a time, each on the disk
// before the next is queried, so that a stop or a crash loses nothing
// already queried and a full disk leaves no entry cut in half.
class ResultFile final
{
public:
    ResultFile();
    // A name the C library or ICU knows; what the set cannot hold is written
    // as "?". An unknown name means UTF-8.
    void setCharset(const QByteArray &name);
    QByteArray charset() const { return m_charset; }

    bool open(const QString &path);
    // Encodes and appends an entry's lines; a new UTF-8 ".xls" file gets a
    // byte-order mark first, so spreadsheet programs read it as UTF-8.
    bool append(const QString &text);
    // Takes the last appended entry out of the file again.
    bool takeBackLast() { return m_file.takeBackLast(); }
    void close();

    QString path() const { return m_file.path(); }
    QString errorString() const { return m_file.errorString(); }

private:
    QByteArray m_charset;
    QStringEncoder m_encoder;
    RecordFile m_file;
    bool m_wantsBom = false;
};

} // namespace mirelo
