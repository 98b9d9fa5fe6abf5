#include "report.h"

#include "spreadsheetcell.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <xlsxwriter.h>

#include <array>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

struct Column final
{
    const char *title;
    double width; // in characters
};

constexpr std::array<Column, 9> Columns{{
    {"address", 36},
    {"status", 8},
    {"title", 40},
    {"keywords", 30},
    {"description", 50},
    {"problems", 28},
    {"changed", 20},
    {"previous title", 40},
    {"ms", 8},
}};
constexpr int AddressColumn = 0;

// Excel keeps at most this many characters in a cell, links of at most
// MaxLinkLength and MaxLinks of them in a sheet.
constexpr qsizetype MaxCellLength = 32767;
constexpr qsizetype MaxLinkLength = 2079;
constexpr qsizetype MaxLinks = 65530;

QStringList cells(const ReportRow &row)
{
    return {row.address,
            row.status ? QString::number(row.status) : QString(),
            row.title,
            row.keywords,
            row.description,
            row.problems.join(u' '),
            row.changed.join(u' '),
            row.previousTitle,
            QString::number(row.elapsedMs)};
}

// A CSV field as a spreadsheet should read it: text rather than a formula
// (page text is outside input), quoted when it holds a separator, a quote or
// a line break.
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

QByteArray cellText(const QString &text)
{
    return text.left(MaxCellLength).toUtf8();
}

// An open workbook, closed (and so written) once.
class Workbook final
{
public:
    explicit Workbook(const QString &path)
        : m_book(workbook_new(QFile::encodeName(path).constData()))
    {
    }
    ~Workbook()
    {
        if (m_book)
            workbook_close(m_book);
    }
    Workbook(const Workbook &) = delete;
    Workbook &operator=(const Workbook &) = delete;

    lxw_workbook *get() const { return m_book; }
    lxw_error close() { return workbook_close(std::exchange(m_book, nullptr)); }

private:
    lxw_workbook *m_book;
};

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

std::optional<ReportFormat> reportFormatFor(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.compare(u"xlsx"_s, Qt::CaseInsensitive) == 0)
        return ReportFormat::Xlsx;
    if (suffix.compare(u"csv"_s, Qt::CaseInsensitive) == 0)
        return ReportFormat::Csv;
    return std::nullopt;
}

bool writeXlsxReport(const QString &path, const QList<ReportRow> &rows, QString *error)
{
    Workbook book(path);
    if (!book.get()) {
        *error = u"cannot create the workbook"_s;
        return false;
    }
    lxw_worksheet *sheet = workbook_add_worksheet(book.get(), "report");
    lxw_format *header = workbook_add_format(book.get());
    format_set_bold(header);
    lxw_format *problemFill = addFormat(book.get(), true, false);
    lxw_format *link = addFormat(book.get(), false, true);
    lxw_format *problemLink = addFormat(book.get(), true, true);

    for (int column = 0; column < int(Columns.size()); ++column) {
        worksheet_set_column(sheet, lxw_col_t(column), lxw_col_t(column), Columns[column].width, nullptr);
        worksheet_write_string(sheet, 0, lxw_col_t(column), Columns[column].title, header);
    }
    worksheet_freeze_panes(sheet, 1, 0);
    worksheet_autofilter(sheet, 0, 0, lxw_row_t(rows.size()), lxw_col_t(Columns.size() - 1));

    lxw_row_t at = 1;
    qsizetype links = 0;
    for (const ReportRow &row : rows) {
        const bool flagged = !row.problems.isEmpty();
        lxw_format *fill = flagged ? problemFill : nullptr;
        const QStringList fields = cells(row);
        for (int column = 0; column < fields.size(); ++column) {
            const QByteArray text = cellText(fields[column]);
            // Text cells only: worksheet_write_string never makes a formula.
            // An address whose link Excel cannot keep (too long, too many)
            // stays plain text.
            const QByteArray url = row.url.toUtf8();
            if (column == AddressColumn && url.size() <= MaxLinkLength && links < MaxLinks
                && worksheet_write_url_opt(sheet, at, lxw_col_t(column), url.constData(),
                                           flagged ? problemLink : link, text.constData(), nullptr)
                        == LXW_NO_ERROR) {
                ++links;
                continue;
            }
            const lxw_error written = worksheet_write_string(sheet, at, lxw_col_t(column), text.constData(), fill);
            if (written != LXW_NO_ERROR) {
                *error = QString::fromUtf8(lxw_strerror(written));
                return false;
            }
        }
        ++at;
    }
    const lxw_error closed = book.close();
    if (closed != LXW_NO_ERROR) {
        *error = QString::fromUtf8(lxw_strerror(closed));
        return false;
    }
    return true;
}

QByteArray csvReport(const QList<ReportRow> &rows)
{
    QStringList header;
    for (const Column &column : Columns)
        header << QString::fromLatin1(column.title);
    QByteArray text = "\xEF\xBB\xBF" + csvLine(header);
    for (const ReportRow &row : rows)
        text += csvLine(cells(row));
    return text;
}

bool writeCsvReport(const QString &path, const QList<ReportRow> &rows, QString *error)
{
    QSaveFile file(path);
    const QByteArray text = csvReport(rows);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

bool writeReport(const QString &path, const QList<ReportRow> &rows, QString *error)
{
    switch (reportFormatFor(path).value_or(ReportFormat::Csv)) {
    case ReportFormat::Xlsx:
        return writeXlsxReport(path, rows, error);
    case ReportFormat::Csv:
        break;
    }
    return writeCsvReport(path, rows, error);
}

} // namespace mirelo
