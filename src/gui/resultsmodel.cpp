/*
 * Turns batch reports and stored history entries into ResultRow values and shows them as a
 * ten-column table through ResultsModel, whose data() derives each cell's text, sort key, colours
 * and icon from the row on demand. Rows of a running batch wait in a pending list after append()
 * and reach the view only when flush() runs, either from the single-shot timer append() starts or
 * from a direct call. flush() and setRows() keep the problem tally in step with the rows.
 * ResultsFilter sits on top and drops rows by problem flag, news flag and a single code before the
 * base proxy's text match. The free helpers build clipboard text and find and mark the changed
 * middle of two texts.
 */
#include "resultsmodel.h"

#include "batchtext.h"
#include "spreadsheetcell.h"
#include "problemnews.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// A dot of the code's colour.
QIcon codeIcon(const QString &code)
{
    // A 12-pixel square with the ellipse inset 1.5 on each side, so the dot is 9 pixels across and
    // its antialiased edge stays inside the picture.
    constexpr int Dot = 12;
    QPixmap picture(Dot, Dot);
    // A QPixmap's contents start undefined, so it is cleared before the dot is drawn.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(codeLook(code).mark);
    painter.drawEllipse(QRectF(1.5, 1.5, Dot - 3, Dot - 3));
    // Painting ends before the pixmap is handed to the icon, so the icon is not built from a
    // pixmap still being drawn on.
    painter.end();
    return QIcon(picture);
}

// Precedence is failure kind, then error text, then HTTP status; a status of 0 with no failure and
// no error gives an empty cell.
QString statusText(const ResultRow &row)
{
    if (row.failure != FailureKind::None)
        return failureKindName(row.failure);
    if (!row.error.isEmpty())
        return row.error;
    return row.report.status ? QString::number(row.report.status) : QString();
}

// Maps each code through the given naming function and joins the names with spaces; an empty list
// gives an empty string.
QString joined(const QStringList &codes, QString (*name)(const QString &))
{
    QStringList names;
    for (const QString &code : codes)
        names << name(code);
    return names.join(u' ');
}

// The problems column sorts the most severe first, rows of one code in
// their list order.
QString worstCode(const ResultRow &row)
{
    // value(0) gives an empty string instead of failing when no code is left.
    return shownCodes(row.report.problems).value(0);
}

// Rank starts one past the last table index, so rows without problems sort after every row with a
// ranked code; the rank fills the high bits and the row number the low ones, e.g. rank 2 and
// number 7 give 2·2^40 + 7, so rows of one rank keep their list order.
qint64 severityKey(const ResultRow &row)
{
    const QStringList &codes = row.report.problems;
    int rank = int(problemTable().size());
    for (const QString &code : codes)
        rank = std::min(rank, severityRank(code));
    return (qint64(rank) << 40) + row.number;
}

// Display text per column; the problems column shows names of the shown codes only, and the
// changed column names fields through changedText.
QString cellText(const ResultRow &row, int column)
{
    switch (column) {
    case ResultsModel::Number:
        return QString::number(row.number);
    case ResultsModel::Address:
        return row.report.address;
    case ResultsModel::FinalUrl:
        return row.finalUrl;
    case ResultsModel::Status:
        return statusText(row);
    case ResultsModel::Title:
        return row.report.title;
    case ResultsModel::Keywords:
        return row.report.keywords;
    case ResultsModel::Description:
        return row.report.description;
    case ResultsModel::Problems:
        return joined(shownCodes(row.report.problems), problemName);
    case ResultsModel::Changed:
        return joined(row.report.changed, changedText);
    case ResultsModel::Time:
        return QString::number(row.report.elapsedMs);
    }
    return {};
}

// Number, status, time and problems sort as numbers; every other column sorts by its display text.
QVariant sortValue(const ResultRow &row, int column)
{
    switch (column) {
    case ResultsModel::Number:
        return row.number;
    case ResultsModel::Status:
        // Failures, which have no status, before every answer.
        return row.error.isEmpty() ? row.report.status : -1;
    case ResultsModel::Time:
        return row.report.elapsedMs;
    case ResultsModel::Problems:
        return severityKey(row);
    default:
        return cellText(row, column);
    }
}

} // namespace

// Builds a row from a batch's report and the recorder's verdict; the previous record's title goes
// into the report and the whole previous record is kept for the news role.
ResultRow resultRow(qint64 number, const BatchEntryReport &report, const EntryVerdict &verdict)
{
    ResultRow row;
    row.number = number;
    row.report = {report.address,       report.address,   report.status,   report.info.title,
                  report.info.keywords, report.info.description, verdict.problems, verdict.changed,
                  verdict.previous ? verdict.previous->title : QString(), report.elapsedMs};
    row.error = report.error;
    row.failure = report.failure;
    row.finalUrl = report.status ? report.finalUrl : QString(); // a failure ended nowhere
    row.redirects = report.redirects;
    // The ReportRow copy gets the same final URL, failure and error, so reportRows() exports what
    // the table shows.
    row.report.finalUrl = row.finalUrl;
    row.report.failure = report.failure;
    row.report.error = report.error;
    row.previous = verdict.previous;
    return row;
}

// A row read back from history: its number is the stored position and its failure stays None, as
// history entries carry none here.
ResultRow resultRow(const HistoryEntry &entry)
{
    ResultRow row;
    row.number = entry.position;
    row.report = {entry.address,  entryAddress(entry.address), entry.status,  entry.title,
                  entry.keywords, entry.description,           entry.problems, entry.changed,
                  entry.previous ? entry.previous->title : QString(), entry.elapsedMs};
    row.error = entry.error;
    row.finalUrl = entry.status ? entry.finalUrl : QString();
    row.report.finalUrl = row.finalUrl;
    row.report.error = entry.error;
    row.previous = entry.previous;
    return row;
}

// The table is built once on the first call; codes not in it get a light grey fill with a dark
// grey dot.
CodeLook codeLook(const QString &code)
{
    // Hijack signs in purples and magenta, the site down in red and
    // orange, the rest in lighter colours as they grow less severe.
    static const QHash<QString, CodeLook> looks{
        {problem::Cloaked, {QColor(250, 205, 235), QColor(190, 0, 130)}},
        {problem::ScriptRedirect, {QColor(245, 210, 250), QColor(160, 30, 180)}},
        {problem::SpamLinks, {QColor(235, 215, 255), QColor(120, 40, 200)}},
        {problem::WatchWord, {QColor(225, 220, 255), QColor(80, 60, 210)}},
        {problem::Failed, {QColor(255, 210, 210), QColor(210, 30, 30)}},
        {problem::HttpError, {QColor(255, 226, 196), QColor(230, 110, 0)}},
        {problem::OffsiteRedirect, {QColor(210, 228, 255), QColor(30, 100, 220)}},
        {problem::NoTitle, {QColor(208, 242, 240), QColor(0, 140, 140)}},
        {problem::Changed, {QColor(255, 247, 196), QColor(200, 165, 0)}},
        {problem::NoKeywords, {QColor(238, 238, 238), QColor(150, 150, 150)}},
        {problem::NoDescription, {QColor(244, 244, 240), QColor(120, 120, 110)}},
        {problem::New, {QColor(234, 248, 234), QColor(60, 170, 60)}},
    };
    return looks.value(code, {QColor(238, 238, 238), QColor(90, 90, 90)});
}

// For example, problem::New together with problem::NoTitle leaves only NoTitle, since removeAll
// drops New wherever bySeverity put it; a list holding New alone keeps it.
QStringList shownCodes(const QStringList &problems)
{
    QStringList codes = bySeverity(problems);
    if (codes.size() > 1)
        codes.removeAll(problem::New);
    return codes;
}

// Fields without a name of their own are shown as their raw key.
QString changedText(const QString &field)
{
    static const QHash<QString, QString> names{
        {u"title"_s, u"标题"_s},
        {u"keywords"_s, u"关键词"_s},
        {u"description"_s, u"描述"_s},
        {u"status"_s, u"状态"_s},
        {u"final_host"_s, u"主机"_s},
        {u"script_hosts"_s, u"外部脚本"_s},
    };
    return names.value(field, field);
}

ResultsModel::ResultsModel(QObject *parent)
    : QAbstractTableModel(parent)
{
    // Single-shot, so each pending batch of rows triggers one flush; append() restarts it only
    // after that.
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(FlushDelayMs);
    connect(&m_flushTimer, &QTimer::timeout, this, &ResultsModel::flush);
}

int ResultsModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: children of any valid index have no rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ResultsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ResultsModel::data(const QModelIndex &index, int role) const
{
    // Refuses indexes past the end, as a view may still ask about rows from before a reset.
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const ResultRow &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return cellText(row, index.column());
    case Qt::ToolTipRole:
        // The number column gets no tooltip; every other column repeats its text.
        return index.column() == Number ? QVariant() : cellText(row, index.column());
    case SortRole:
        return sortValue(row, index.column());
    case HasProblemRole:
        return isProblemSite(row.report.problems);
    case IsNewsRole:
        return problemNews(row.report.problems, row.previous).isNews();
    case Qt::BackgroundRole:
        // The fill comes from the most severe shown code; rows without problems keep the style's
        // own background.
        return row.report.problems.isEmpty() ? QVariant() : QVariant(codeLook(worstCode(row)).row);
    case Qt::ForegroundRole: // readable on the light fills whatever the style's text colour
        return row.report.problems.isEmpty() ? QVariant() : QVariant(QColor(Qt::black));
    // Icons are made lazily, one per code, and kept in the mutable cache because data() is const.
    case Qt::DecorationRole: {
        if (index.column() != Problems || row.report.problems.isEmpty())
            return {};
        const QString code = worstCode(row);
        auto icon = m_icons.find(code);
        if (icon == m_icons.end())
            icon = m_icons.insert(code, codeIcon(code));
        return *icon;
    }
    default:
        return {};
    }
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const std::array<QString, ColumnCount> titles{
        u"序号"_s, u"网址"_s, u"最终网址"_s, u"状态"_s, u"标题"_s, u"关键词"_s, u"描述"_s, u"问题"_s, u"变化"_s, u"耗时(毫秒)"_s,
    };
    // Sections outside the column range get an empty title.
    return section >= 0 && section < ColumnCount ? titles[size_t(section)] : QString();
}

// The timer starts only when idle, so the delay counts from the first pending row: rows arriving
// every 10 ms over 100 ms reach the view in one insertion.
void ResultsModel::append(const ResultRow &row)
{
    m_pending.append(row);
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

// Also called directly, e.g. when a batch finishes; stopping the timer keeps it from firing a
// second, empty pass.
void ResultsModel::flush()
{
    m_flushTimer.stop();
    // Returns before beginInsertRows, whose last index would otherwise be one before the first.
    if (m_pending.isEmpty())
        return;
    // With 5 rows and 3 pending, rows 5 to 7 are announced.
    beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + m_pending.size() - 1));
    for (const ResultRow &row : std::as_const(m_pending))
        m_tally.count(row.report.problems);
    m_rows.append(std::move(m_pending));
    // Clears the moved-from list so the next append starts from empty.
    m_pending.clear();
    endInsertRows();
}

void ResultsModel::clear()
{
    setRows({});
}

// Stops the timer and drops pending rows, so rows of a batch still waiting cannot land on the
// replaced set later; the tally is rebuilt from these rows alone.
void ResultsModel::setRows(const QList<ResultRow> &rows)
{
    m_flushTimer.stop();
    beginResetModel();
    m_pending.clear();
    m_rows = rows;
    m_tally = {};
    for (const ResultRow &row : rows)
        m_tally.count(row.report.problems);
    endResetModel();
}

// Every row in model order, ignoring the filter and the view's sorting.
QList<ReportRow> ResultsModel::reportRows() const
{
    QList<ReportRow> rows;
    rows.reserve(m_rows.size());
    for (const ResultRow &row : m_rows)
        rows << row.report;
    return rows;
}

// Codes follow problemCodes() order and codes with a zero count are left out; with none at all
// only the first sentence remains.
QString ResultsModel::summary() const
{
    QString line = u"共%1个网址，%2个有问题"_s.arg(m_rows.size()).arg(m_tally.withProblems);
    QStringList counts;
    for (const QString &code : problemCodes()) {
        if (const qsizetype n = m_tally.codes.value(code))
            counts << problemName(code) + u' ' + QString::number(n);
    }
    return counts.isEmpty() ? line : line + u"："_s + counts.join(u"，"_s);
}

ResultsFilter::ResultsFilter(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // Column -1 makes the search text match against every column.
    setFilterKeyColumn(-1);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    // Sorting reads SortRole, so columns sort by sortValue() rather than by their display text.
    setSortRole(ResultsModel::SortRole);
}

void ResultsFilter::setProblemsOnly(bool only)
{
    m_problemsOnly = only;
    // Re-runs filterAcceptsRow over every row with the new setting.
    invalidateRowsFilter();
}

void ResultsFilter::setNewsOnly(bool only)
{
    m_newsOnly = only;
    invalidateRowsFilter();
}

void ResultsFilter::setCode(const QString &code)
{
    m_code = code;
    invalidateRowsFilter();
}

void ResultsFilter::setSearchText(const QString &text)
{
    // The text is taken literally, not as a pattern.
    setFilterFixedString(text);
}

// The flag and code tests run first; only rows passing them reach the base class's text match.
bool ResultsFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const QModelIndex row = sourceModel()->index(sourceRow, 0, sourceParent);
    if (m_problemsOnly && !row.data(ResultsModel::HasProblemRole).toBool())
        return false;
    if (m_newsOnly && !row.data(ResultsModel::IsNewsRole).toBool())
        return false;
    // Tests the full problem list, not the shown codes, so a row whose New is hidden in the column
    // still matches a New filter.
    if (!m_code.isEmpty() && !static_cast<const ResultsModel *>(sourceModel())->row(sourceRow).report.problems.contains(m_code))
        return false;
    return QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent);
}

QString copiedRows(const QList<QStringList> &rows)
{
    QStringList lines;
    for (const QStringList &row : rows) {
        QStringList fields;
        for (const QString &field : row)
            fields << tabSeparatedCell(field);
        lines << fields.join(u'\t');
    }
    // Every line ends with a line break, the last one too; no rows give an empty string.
    return lines.join(u'\n') + (lines.isEmpty() ? QString() : u"\n"_s);
}

// The suffix is bounded by what the prefix leaves of the shorter text, so the two never overlap:
// "abcXdef" against "abcYYdef" gives prefix 3 and suffix 3, and "aa" against "aaa" gives prefix 2
// and suffix 0.
TextDifference textDifference(const QString &before, const QString &after)
{
    const qsizetype shorter = std::min(before.size(), after.size());
    TextDifference difference;
    while (difference.prefix < shorter && before[difference.prefix] == after[difference.prefix])
        ++difference.prefix;
    while (difference.suffix < shorter - difference.prefix
           && before[before.size() - 1 - difference.suffix] == after[after.size() - 1 - difference.suffix])
        ++difference.suffix;
    return difference;
}

// The three parts are escaped separately so the span tags stay markup; with "abcYYdef" and prefix
// 3, suffix 3, the middle is 8 − 3 − 3 = 2 characters, "YY", and a middle of 0 adds no span.
QString markedDifference(const QString &text, const TextDifference &difference)
{
    const qsizetype middle = text.size() - difference.prefix - difference.suffix;
    QString marked = text.left(difference.prefix).toHtmlEscaped();
    if (middle > 0)
        marked += u"<span style=\"background-color:#ffd27f\">"_s + text.mid(difference.prefix, middle).toHtmlEscaped()
                  + u"</span>"_s;
    return marked + text.right(difference.suffix).toHtmlEscaped();
}

} // namespace mirelo
