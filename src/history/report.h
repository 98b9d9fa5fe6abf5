#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace mirelo {

// One address of a batch's report.
struct ReportRow final
{
    QString address; // as typed
    QString url;     // as fetched: the address's link
    int status = 0;  // 0 when there was no answer
    QString title;
    QString keywords;
    QString description;
    QStringList problems;
    QStringList changed;
    QString previousTitle;
    qint64 elapsedMs = 0;
};

enum class ReportFormat { Xlsx, Csv };

// The format a report file's name asks for (".xlsx" or ".csv", in any case);
// nullopt for any other.
std::optional<ReportFormat> reportFormatFor(const QString &path);

// The report as a spreadsheet: a header row, frozen and filtered, then a row
// per address; the rows with problems filled in a colour, addresses as
// links, every field a text cell. False, with error set, when it cannot be
// written.
bool writeXlsxReport(const QString &path, const QList<ReportRow> &rows, QString *error);
// The same cells as CSV: UTF-8 with a byte-order mark, RFC 4180 quoting, CR
// LF line ends, and an apostrophe before a field that a spreadsheet would
// run as a formula.
QByteArray csvReport(const QList<ReportRow> &rows);
bool writeCsvReport(const QString &path, const QList<ReportRow> &rows, QString *error);
// By the file name's format.
bool writeReport(const QString &path, const QList<ReportRow> &rows, QString *error);

} // namespace mirelo
