#include "report.h"

#include "problemcodes.h"
#include "spreadsheetcell.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QUrl>

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

struct Column final
{
    const char *title; // UTF-8
    double width;      // in characters
};

// Narrow enough that a landscape page fitted to the width stays readable.
constexpr std::array<Column, 11> Columns{{
    {"网址", 30},
    {"问题", 20},
    {"状态", 6},
    {"失败原因", 14},
    {"最终网址", 30},
    {"标题", 36},
    {"关键词", 24},
    {"描述", 40},
    {"变化", 12},
    {"上次标题", 30},
    {"耗时（毫秒）", 10},
}};
constexpr int AddressColumn = 0;

const QByteArray ProblemSheet = "问题网站";
const QByteArray FullSheet = "全部网址";

// The kinds of problem that make a problem site, each with its own
// working file: HijackSign to Changed.
constexpr int ProblemLevels = int(Severity::Changed);

// A4, as the printers of the report's users mostly hold.
constexpr uint8_t PaperA4 = 9;

// A sheet holds this many rows, the header's included; Excel keeps at most
// MaxCellLength characters (UTF-16 units) in a cell, and MaxFormulaString
// in a string of a formula.
constexpr qint64 MaxSheetRows = LXW_ROW_MAX;
constexpr qsizetype MaxCellLength = 32767;
constexpr qsizetype MaxFormulaString = 255;

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Why the fetch failed, in the user's terms; the fetch's own words only
// where no kind names it.
QString failureText(const ReportRow &row)
{
    if (row.failure == FailureKind::None && row.error.isEmpty())
        return {};
    const FailureKind kind = row.failure == FailureKind::None ? FailureKind::Other : row.failure;
    QString text = failureKindName(kind);
    if (kind == FailureKind::Other && !row.error.isEmpty())
        text += u"："_s + row.error;
    return text;
}

QStringList cells(const ReportRow &row)
{
    QStringList problems;
    for (const QString &code : bySeverity(row.problems))
        problems << problemName(code);
    QStringList changed;
    for (const QString &field : row.changed)
        changed << changedFieldName(field);
    return {row.address,
            problems.join(u"、"_s),
            row.status ? QString::number(row.status) : QString(),
            failureText(row),
            row.finalUrl,
            row.title,
            row.keywords,
            row.description,
            changed.join(u"、"_s),
            row.previousTitle,
            QString::number(row.elapsedMs)};
}

// A CSV field as a spreadsheet should read it: text rather than a formula,
// quoted when it holds a separator, a quote or a line break.
QByteArray csvField(const QString &text)
{
    QString field = formulaSafe(text);
    if (field.contains(u',') || field.contains(u'"') || field.contains(u'\r') || field.contains(u'\n'))
        field = u'"' + field.replace(u"\""_s, u"\"\""_s) + u'"';
    return field.toUtf8();
}

QByteArray csvLine(const QStringList &fields)
{
    QByteArrayList line;
    for (const QString &field : fields)
        line << csvField(field);
    return line.join(',') + "\r\n";
}

// The characters XML 1.0 allows, but for surrogates, which are allowed in
// pairs only.
bool allowedInXml(char16_t c)
{
    return c == u'\t' || c == u'\n' || c == u'\r' || (c >= 0x20 && c <= 0xFFFD);
}

// The text with U+FFFD for each character that XML 1.0 does not allow: a
// control character, a NUL, U+FFFE, U+FFFF or a surrogate without its pair.
QString xmlText(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            ++i;
            continue;
        }
        if (!allowedInXml(c) || QChar::isSurrogate(c))
            text[i] = QChar(QChar::ReplacementCharacter);
    }
    return text;
}

// A cell's text as a spreadsheet keeps it: what XML allows, at most
// MaxCellLength units and never half a surrogate pair, and a "_xHHHH_" of
// the text kept literal (spreadsheets read it as the escape of a character).
QByteArray cellText(const QString &text)
{
    QString cell = xmlText(text);
    if (cell.size() > MaxCellLength)
        cell.truncate(QChar::isLowSurrogate(cell.at(MaxCellLength).unicode()) ? MaxCellLength - 1 : MaxCellLength);
    if (cell.contains(u"_x"_s, Qt::CaseInsensitive)) {
        static const QRegularExpression escape(u"_([xX][0-9A-Fa-f]{4}_)"_s);
        cell.replace(escape, u"_x005F_\\1"_s);
    }
    return cell.toUtf8();
}

// The link of an address fetched over http or https, as its HYPERLINK
// formula holds it: characters XML does not allow replaced, the host in its
// ASCII form and the rest percent-encoded (a quote among them), at most a
// formula string long. Empty when there is none.
QByteArray linkTarget(const QString &fetched)
{
    const QUrl url(xmlText(fetched), QUrl::TolerantMode);
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https") || url.host().isEmpty())
        return {};
    const QByteArray target = url.toEncoded(QUrl::FullyEncoded);
    const bool printable = std::all_of(target.cbegin(), target.cend(), [](char c) { return c > 0x20 && c < 0x7f; });
    return printable && target.size() <= MaxFormulaString ? target : QByteArray();
}

// The fill of the rows with problems: a light red.
constexpr lxw_color_t ProblemColour = 0xFFD7D7;

lxw_format *addFormat(lxw_workbook *book, bool filled, bool linked)
{
    lxw_format *format = workbook_add_format(book);
    if (filled) {
        format_set_pattern(format, LXW_PATTERN_SOLID);
        format_set_bg_color(format, ProblemColour);
    }
    if (linked) {
        format_set_underline(format, LXW_UNDERLINE_SINGLE);
        format_set_font_color(format, LXW_COLOR_BLUE);
    }
    return format;
}

} // namespace

// Where the rows of a report go, in one format.
class ReportWriter::Sink
{
public:
    virtual ~Sink() = default;
    // False, with error set, when the row could not be written.
    virtual bool append(const ReportRow &row) = 0;
    // Completes the file; false, with error set, when it could not.
    virtual bool close() = 0;

    QString error;
};

namespace {

// Written straight to the file's descriptor, a buffer at a time, so that a
// failure gives the system's reason (QFile on a descriptor gives none).
class CsvSink final : public ReportWriter::Sink
{
public:
    explicit CsvSink(int fd)
        : m_fd(fd)
    {
        QStringList header;
        for (const Column &column : Columns)
            header << QString::fromUtf8(column.title);
        m_buffer = "\xEF\xBB\xBF" + csvLine(header);
    }

    ~CsvSink() override { ::close(m_fd); }

    bool append(const ReportRow &row) override
    {
        m_buffer += csvLine(cells(row));
        return m_buffer.size() < BufferBytes || flush();
    }

    bool close() override { return flush(); }

private:
    static constexpr qsizetype BufferBytes = 64 * 1024;

    bool flush()
    {
        qsizetype done = 0;
        while (done < m_buffer.size()) {
            const ssize_t written = ::write(m_fd, m_buffer.constData() + done, size_t(m_buffer.size() - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                error = systemReason(written < 0 ? errno : EIO);
                return false;
            }
            done += written;
        }
        m_buffer.clear();
        return true;
    }

    int m_fd;
    QByteArray m_buffer;
};

// The formats every sheet of a workbook shares.
struct Formats final
{
    lxw_format *header = nullptr;
    lxw_format *problemFill = nullptr;
    lxw_format *link = nullptr;
    lxw_format *problemLink = nullptr;
};

// Rows streamed into sheets of one name: "全部网址", then past a sheet's
// last row "全部网址 2" and so on, each with the header, frozen, filtered
// and repeated on every printed page. A workbook may hold several series,
// each written in its own order.
class SheetSeries final
{
public:
    SheetSeries(lxw_workbook *book, const Formats &formats, QByteArray name, qint64 rowsPerSheet)
        : m_book(book)
        , m_formats(formats)
        , m_name(std::move(name))
        , m_rowsPerSheet(rowsPerSheet)
    {
    }

    // Each false, with error set, when the sheet cannot be written.
    bool start(QString &error) { return startSheet(error); }

    bool append(const ReportRow &row, QString &error)
    {
        if (!m_sheet || (m_rows == m_rowsPerSheet && !startSheet(error)))
            return false;
        const auto at = lxw_row_t(m_rows + 1);
        const bool flagged = isProblemSite(row.problems);
        const QStringList fields = cells(row);
        for (int column = 0; column < fields.size(); ++column) {
            if (column == AddressColumn && writeLink(at, fields[column], row.url, flagged))
                continue;
            // Text cells only: worksheet_write_string never makes a formula.
            const lxw_error written = worksheet_write_string(m_sheet, at, lxw_col_t(column),
                                                             cellText(fields[column]).constData(),
                                                             flagged ? m_formats.problemFill : nullptr);
            if (written != LXW_NO_ERROR) {
                error = QString::fromUtf8(lxw_strerror(written));
                return false;
            }
        }
        ++m_rows;
        return sheetFileWritten(false, error);
    }

    bool finish(QString &error)
    {
        endSheet();
        return sheetFileWritten(true, error);
    }

private:
    bool startSheet(QString &error)
    {
        if (m_sheet && !finish(error))
            return false;
        ++m_sheets;
        const QByteArray name = m_sheets == 1 ? m_name : m_name + ' ' + QByteArray::number(m_sheets);
        errno = 0;
        m_sheet = workbook_add_worksheet(m_book, name.constData());
        if (!m_sheet) {
            error = u"无法创建工作表的临时文件："_s + systemReason(errno ? errno : EIO);
            return false;
        }
        m_rows = 0;
        for (int column = 0; column < int(Columns.size()); ++column) {
            worksheet_set_column(m_sheet, lxw_col_t(column), lxw_col_t(column), Columns[column].width, nullptr);
            worksheet_write_string(m_sheet, 0, lxw_col_t(column), Columns[column].title, m_formats.header);
        }
        worksheet_freeze_panes(m_sheet, 1, 0);
        worksheet_set_landscape(m_sheet);
        worksheet_set_paper(m_sheet, PaperA4);
        worksheet_fit_to_pages(m_sheet, 1, 0); // as wide as a page, as long as it takes
        worksheet_repeat_rows(m_sheet, 0, 0);
        return true;
    }

    void endSheet()
    {
        if (m_sheet)
            worksheet_autofilter(m_sheet, 0, 0, lxw_row_t(m_rows), lxw_col_t(Columns.size() - 1));
    }

    // Whether the rows went into the sheet's working file whole, flushed
    // to it at the end. libxlsxwriter does not look: on a full disk it would
    // copy what the file holds into the report and call it done.
    bool sheetFileWritten(bool end, QString &error)
    {
        FILE *const file = m_sheet ? m_sheet->optimize_tmpfile : nullptr;
        if (!file || (!std::ferror(file) && (!end || std::fflush(file) == 0)))
            return true;
        error = systemReason(errno ? errno : EIO);
        return false;
    }

    // The address as a link to what was fetched: a HYPERLINK formula with
    // the address as its value. Real hyperlinks would each wait in
    // libxlsxwriter's memory, some 2.6 KB apiece, until the workbook is
    // closed; the formula goes to disk with its row. False, for a plain text
    // cell, when the link or the address does not fit in a formula's string.
    bool writeLink(lxw_row_t at, const QString &address, const QString &url, bool flagged)
    {
        const QByteArray target = linkTarget(url);
        const QString shown = xmlText(address);
        const bool plain = std::all_of(shown.cbegin(), shown.cend(), [](QChar c) { return c.unicode() >= 0x20; })
                && !shown.contains(u"_x"_s, Qt::CaseInsensitive);
        if (target.isEmpty() || shown.isEmpty() || shown.size() > MaxFormulaString || !plain)
            return false;
        const QByteArray formula = "HYPERLINK(\"" + target + "\",\""
                + QString(shown).replace(u"\""_s, u"\"\""_s).toUtf8() + "\")";
        return worksheet_write_formula_str(m_sheet, at, AddressColumn, formula.constData(),
                                           flagged ? m_formats.problemLink : m_formats.link,
                                           shown.toUtf8().constData())
                == LXW_NO_ERROR;
    }

    lxw_workbook *m_book;
    const Formats &m_formats;
    QByteArray m_name;
    qint64 m_rowsPerSheet;
    lxw_worksheet *m_sheet = nullptr;
    int m_sheets = 0;
    qint64 m_rows = 0; // in the sheet, below its header
};

QDataStream &operator<<(QDataStream &out, const ReportRow &row)
{
    return out << row.address << row.url << qint32(row.status) << row.title << row.keywords << row.description
               << row.problems << row.changed << row.previousTitle << qint64(row.elapsedMs) << row.finalUrl
               << qint32(row.failure) << row.error;
}

QDataStream &operator>>(QDataStream &in, ReportRow &row)
{
    qint32 status = 0;
    qint64 elapsedMs = 0;
    qint32 failure = 0;
    in >> row.address >> row.url >> status >> row.title >> row.keywords >> row.description >> row.problems
            >> row.changed >> row.previousTitle >> elapsedMs >> row.finalUrl >> failure >> row.error;
    row.status = status;
    row.elapsedMs = elapsedMs;
    row.failure = FailureKind(failure);
    return in;
}

// The problem sites set aside until the end, in working files of the
// report's directory, one for each kind of problem, so that they come back
// the most severe first and in list order among equals. Each file is made
// when its first row comes, and removed with this.
class ProblemSites final
{
public:
    explicit ProblemSites(QString directory)
        : m_directory(std::move(directory))
    {
    }

    bool add(const ReportRow &row, QString &error)
    {
        const int level = int(worstSeverity(row.problems)) - 1;
        std::unique_ptr<QTemporaryFile> &file = m_files[size_t(level)];
        if (!file) {
            file = std::make_unique<QTemporaryFile>(QDir(m_directory).filePath(u".mirelo-problems-XXXXXX"_s));
            if (!file->open()) {
                error = u"无法创建问题网站的临时文件："_s + file->errorString();
                return false;
            }
        }
        QDataStream out(file.get());
        out << row;
        if (out.status() != QDataStream::Ok) {
            error = u"无法写入问题网站的临时文件："_s + file->errorString();
            return false;
        }
        return true;
    }

    // Hands every row to write, the most severe first; false, with error
    // set, when a file cannot be read back or write fails.
    template<typename Write>
    bool replay(Write write, QString &error)
    {
        for (std::unique_ptr<QTemporaryFile> &file : m_files) {
            if (!file)
                continue;
            if (!file->flush() || !file->seek(0)) {
                error = u"无法读回问题网站的临时文件："_s + file->errorString();
                return false;
            }
            QDataStream in(file.get());
            while (!in.atEnd()) {
                ReportRow row;
                in >> row;
                if (in.status() != QDataStream::Ok) {
                    error = u"无法读回问题网站的临时文件："_s + file->errorString();
                    return false;
                }
                if (!write(row))
                    return false;
            }
            file.reset();
        }
        return true;
    }

private:
    QString m_directory;
    std::array<std::unique_ptr<QTemporaryFile>, ProblemLevels> m_files;
};

class XlsxSink final : public ReportWriter::Sink
{
public:
    XlsxSink(const QString &path, const QString &workDirectory, qint64 rowsPerSheet)
        : m_workDirectory(QFile::encodeName(workDirectory))
        , m_problemSites(workDirectory)
    {
        lxw_workbook_options options = {};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = m_workDirectory.data();
        m_book = workbook_new_opt(QFile::encodeName(path).constData(), &options);
        if (!m_book) {
            error = u"无法创建工作簿"_s;
            return;
        }
        m_formats.header = workbook_add_format(m_book);
        format_set_bold(m_formats.header);
        m_formats.problemFill = addFormat(m_book, true, false);
        m_formats.link = addFormat(m_book, false, true);
        m_formats.problemLink = addFormat(m_book, true, true);
        // The sheets' order is that in which they are added.
        m_problems.emplace(m_book, m_formats, ProblemSheet, rowsPerSheet);
        m_report.emplace(m_book, m_formats, FullSheet, rowsPerSheet);
        if (m_problems->start(error))
            m_report->start(error);
    }

    ~XlsxSink() override
    {
        if (m_book)
            workbook_close(m_book);
    }

    bool append(const ReportRow &row) override
    {
        if (!m_report || !m_report->append(row, error))
            return false;
        return !isProblemSite(row.problems) || m_problemSites.add(row, error);
    }

    bool close() override
    {
        if (!m_book || !m_report->finish(error))
            return false;
        if (!m_problemSites.replay([this](const ReportRow &row) { return m_problems->append(row, error); }, error)
            || !m_problems->finish(error))
            return false;
        errno = 0;
        const lxw_error closed = workbook_close(std::exchange(m_book, nullptr));
        const int reason = errno;
        if (closed == LXW_NO_ERROR)
            return error.isEmpty();
        error = reason ? systemReason(reason) : QString::fromUtf8(lxw_strerror(closed));
        return false;
    }

private:
    QByteArray m_workDirectory;
    lxw_workbook *m_book = nullptr;
    Formats m_formats;
    ProblemSites m_problemSites;
    std::optional<SheetSeries> m_problems; // the problem sites, the most severe first
    std::optional<SheetSeries> m_report;   // a row for every address
};

// A name for the temporary file of target: beside it, so that renaming
// it into place replaces target at once.
QString temporaryName(const QString &target)
{
    static constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString name = target + u'.';
    for (int i = 0; i < 6; ++i)
        name += QLatin1Char(Letters[QRandomGenerator::global()->bounded(int(sizeof Letters - 1))]);
    return name;
}

} // namespace

std::optional<ReportFormat> reportFormatFor(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.compare(u"xlsx"_s, Qt::CaseInsensitive) == 0)
        return ReportFormat::Xlsx;
    if (suffix.compare(u"csv"_s, Qt::CaseInsensitive) == 0)
        return ReportFormat::Csv;
    return std::nullopt;
}

ReportWriter::ReportWriter()
    : m_rowsPerSheet(MaxSheetRows - 1)
{
}

ReportWriter::~ReportWriter()
{
    discard();
}

bool ReportWriter::open(const QString &path)
{
    discard();
    m_error.clear();
    // Looked at without opening it: a FIFO would wait for a reader.
    struct stat status = {};
    const bool exists = ::stat(QFile::encodeName(path).constData(), &status) == 0;
    if (exists && !S_ISREG(status.st_mode)) {
        m_error = u"不是普通文件（而是管道、设备或目录），不能写入报告"_s;
        return false;
    }
    m_target = exists ? QFileInfo(path).canonicalFilePath() : QFileInfo(path).absoluteFilePath();
    // Made here rather than by a QTemporaryFile, so that the umask gives a
    // new report the permissions of any other new file.
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        m_temporary = temporaryName(m_target);
        fd = ::open(QFile::encodeName(m_temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        m_error = systemReason(errno);
        m_temporary.clear();
        return false;
    }
    if (exists)
        ::fchmod(fd, status.st_mode & 07777);
    if (reportFormatFor(path) == ReportFormat::Xlsx) {
        ::close(fd);
        m_sink = std::make_unique<XlsxSink>(m_temporary, QFileInfo(m_target).path(), m_rowsPerSheet);
    } else {
        m_sink = std::make_unique<CsvSink>(fd);
    }
    if (!m_sink->error.isEmpty()) {
        m_error = m_sink->error;
        discard();
        return false;
    }
    return true;
}

bool ReportWriter::append(const ReportRow &row)
{
    if (!m_sink || !m_error.isEmpty())
        return false;
    if (!m_sink->append(row)) {
        m_error = m_sink->error.isEmpty() ? u"无法写入"_s : m_sink->error;
        return false;
    }
    return true;
}

bool ReportWriter::commit()
{
    if (!m_sink)
        return false;
    const bool closed = m_sink->close();
    if (!closed && m_error.isEmpty())
        m_error = m_sink->error;
    m_sink.reset();
    if (!m_error.isEmpty()) {
        removeTemporary();
        return false;
    }
    const QByteArray temporary = QFile::encodeName(m_temporary);
    const int fd = ::open(temporary.constData(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    const int reason = errno;
    if (fd >= 0)
        ::close(fd);
    if (!synced || ::rename(temporary.constData(), QFile::encodeName(m_target).constData()) != 0) {
        m_error = systemReason(synced ? errno : reason);
        removeTemporary();
        return false;
    }
    m_temporary.clear();
    return true;
}

void ReportWriter::discard()
{
    m_sink.reset();
    removeTemporary();
}

void ReportWriter::removeTemporary()
{
    if (!m_temporary.isEmpty())
        ::unlink(QFile::encodeName(std::exchange(m_temporary, QString())).constData());
}

bool writeReport(const QString &path, const QList<ReportRow> &rows, QString *error)
{
    ReportWriter writer;
    bool written = writer.open(path);
    for (qsizetype i = 0; written && i < rows.size(); ++i)
        written = writer.append(rows[i]);
    written = written && writer.commit();
    if (!written)
        *error = writer.errorString();
    return written;
}

} // namespace mirelo
