#pragma once

#include "fetcherrors.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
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
    QString finalUrl{}; // after redirects
    FailureKind failure = FailureKind::None;
    QString error{}; // the fetch's own words on its failure
};

enum class ReportFormat { Xlsx, Csv };

// The format a report file's name asks for (".xlsx" or ".csv", in any case);
// nullopt for any other.
std::optional<ReportFormat> reportFormatFor(const QString &path);

// A report written row by row into a temporary file beside its path, and
// put in the path's place by commit(): until then, and whenever writing
// fails, a file already there stays as it was (a link is followed to its
// file, whose permissions the report takes over).
//
// Headings, problems and changed fields are named in Chinese; problems
// the most severe first.
//
// .xlsx: a spreadsheet of two sheets, "问题网站" first, the problem sites
// (isProblemSite) the most severe first and in list order among equals,
// then "全部网址", every address in list order. Each has a header row,
// frozen, filtered and repeated on every printed page; pages are landscape
// and as wide as the sheet. The problem sites are filled in a colour,
// addresses are links, every field a text cell. Rows go to disk as they
// come (libxlsxwriter's constant-memory mode, its working files beside the
// report); the problem sites wait in working files of their own, one for
// each kind of problem, until commit() writes them into the first sheet.
// Characters that XML 1.0 does not allow become U+FFFD, in cells and links
// alike; a cell longer than a spreadsheet keeps is cut on a character
// boundary; past a sheet's last row the rows go on in another sheet
// ("全部网址 2", ...).
// .csv: the cells of the full sheet, UTF-8 with a byte-order mark, RFC 4180
// quoting, CR LF line ends, and an apostrophe before a field that a
// spreadsheet would run as a formula.
class ReportWriter final
{
public:
    ReportWriter();
    ~ReportWriter(); // discards a report not committed
    ReportWriter(const ReportWriter &) = delete;
    ReportWriter &operator=(const ReportWriter &) = delete;

    // Starts the report at path, in the format its name asks for (CSV
    // unless .xlsx). False when path names anything but a regular file (a
    // FIFO, a device, a directory) or the temporary file cannot be made.
    bool open(const QString &path);
    bool isOpen() const { return m_sink != nullptr; }
    // False once writing has failed; later rows are not written.
    bool append(const ReportRow &row);
    // Finishes the temporary file and renames it into place. False when
    // anything failed since open(); the temporary file is removed.
    bool commit();
    // Removes the temporary file; a file at the path stays as it was.
    void discard();
    // Why the last call failed: the system's reason where it gave one.
    QString errorString() const { return m_error; }

    // The rows of one sheet of an .xlsx report, the header row not
    // counted: by default as many as a spreadsheet holds (1,048,575).
    void setRowsPerSheet(qint64 rows) { m_rowsPerSheet = rows; }

    class Sink;

private:
    void removeTemporary();

    std::unique_ptr<Sink> m_sink;
    QString m_target;    // the file the report replaces or makes
    QString m_temporary; // where it is written until commit()
    QString m_error;
    qint64 m_rowsPerSheet;
};

// The whole report at once, through a ReportWriter. False, with error set,
// when it cannot be written.
bool writeReport(const QString &path, const QList<ReportRow> &rows, QString *error);

} // namespace mirelo
