#pragma once

#include "pageinfo.h"
#include "querycommand.h"

#include <QDate>
#include <QFile>
#include <QString>

namespace mirelo {

// "查询结果(yyyy-MM-dd).txt", or ".xls" for the tab-separated layout.
QString resultFileName(QDate date, bool xls);

// The lines one entry adds to the result file, each ended by CR LF. The text
// layout writes the fields as they are; the tab layout, which spreadsheets
// open, keeps each field in one cell (tabs and line breaks become spaces)
// and puts an apostrophe before one that a spreadsheet would take for a
// formula (beginning with =, +, - or @).
QString resultEntryText(QueryCommand command, bool xls, const QString &address, const PageInfo &info);

// The result file of one batch: opened for appending, written in the
// locale's character set, flushed after every entry so that a stop or a
// crash loses nothing already queried.
class ResultFile final
{
public:
    bool open(const QString &path);
    // Encodes and appends text; a new UTF-8 ".xls" file gets a byte-order
    // mark first, so spreadsheet programs read it as UTF-8.
    bool append(const QString &text);
    void close();

    QString path() const { return m_file.fileName(); }
    QString errorString() const { return m_file.errorString(); }

private:
    QFile m_file;
    bool m_wantsBom = false;
};

} // namespace mirelo
