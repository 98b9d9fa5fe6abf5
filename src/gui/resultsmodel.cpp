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

struct KindLook final
{
    const QString &code;
    QColor row;  // the row's background
    QColor mark; // the dot of its icon
};

const std::array<KindLook, ProblemKindCount> &kindLooks()
{
    static const std::array<KindLook, ProblemKindCount> looks{{
        {problem::Failed, QColor(255, 215, 215), QColor(210, 40, 40)},
        {problem::HttpError, QColor(255, 228, 196), QColor(230, 120, 0)},
        {problem::OffsiteRedirect, QColor(214, 230, 255), QColor(40, 100, 220)},
        {problem::Changed, QColor(255, 247, 196), QColor(200, 170, 0)},
        {problem::WatchWord, QColor(234, 218, 255), QColor(130, 60, 200)},
    }};
    return looks;
}

// One coloured dot per kind, side by side.
QIcon kindsIcon(const QList<ProblemKind> &kinds)
{
    constexpr int Dot = 12;
    QPixmap picture(Dot * int(kinds.size()), Dot);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < kinds.size(); ++i) {
        painter.setBrush(kindLooks()[size_t(kinds[i])].mark);
        painter.drawEllipse(QRectF(i * Dot + 1.5, 1.5, Dot - 3, Dot - 3));
    }
    painter.end();
    return QIcon(picture);
}

QString statusText(const ResultRow &row)
{
    if (!row.error.isEmpty())
        return row.error;
    return row.report.status ? QString::number(row.report.status) : QString();
}

QString joined(const QStringList &codes, QString (*name)(const QString &))
{
    QStringList names;
    for (const QString &code : codes)
        names << name(code);
    return names.join(u' ');
}

QString cellText(const ResultRow &row, int column)
{
    switch (column) {
    case ResultsModel::Number:
        return QString::number(row.number);
    case ResultsModel::Address:
        return row.report.address;
    case ResultsModel::Status:
        return statusText(row);
    case ResultsModel::Title:
        return row.report.title;
    case ResultsModel::Keywords:
        return row.report.keywords;
    case ResultsModel::Description:
        return row.report.description;
    case ResultsModel::Problems:
        return joined(row.report.problems, problemText);
    case ResultsModel::Changed:
        return joined(row.report.changed, changedText);
    case ResultsModel::Time:
        return QString::number(row.report.elapsedMs);
    }
    return {};
}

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
    default:
        return cellText(row, column);
    }
}

} // namespace

ResultRow resultRow(qint64 number, const BatchEntryReport &report, const EntryVerdict &verdict)
{
    ResultRow row;
    row.number = number;
    row.report = {report.address,       report.address,   report.status,   report.info.title,
                  report.info.keywords, report.info.description, verdict.problems, verdict.changed,
                  verdict.previous ? verdict.previous->title : QString(), report.elapsedMs};
    row.error = report.error;
    row.previous = verdict.previous;
    return row;
}

ResultRow resultRow(const HistoryEntry &entry)
{
    ResultRow row;
    row.number = entry.position;
    row.report = {entry.address,  entryAddress(entry.address), entry.status,  entry.title,
                  entry.keywords, entry.description,           entry.problems, entry.changed,
                  entry.previous ? entry.previous->title : QString(), entry.elapsedMs};
    row.error = entry.error;
    row.previous = entry.previous;
    return row;
}

QList<ProblemKind> problemKinds(const QStringList &problems)
{
    QList<ProblemKind> kinds;
    for (int kind = 0; kind < ProblemKindCount; ++kind) {
        if (problems.contains(kindLooks()[size_t(kind)].code))
            kinds << ProblemKind(kind);
    }
    return kinds;
}

QString problemKindName(ProblemKind kind)
{
    return problemText(kindLooks()[size_t(kind)].code);
}

QString problemText(const QString &code)
{
    static const QHash<QString, QString> names{
        {problem::New, u"新"_s},
        {problem::Failed, u"超时"_s},
        {problem::HttpError, u"错误"_s},
        {problem::OffsiteRedirect, u"跳转"_s},
        {problem::NoTitle, u"无标题"_s},
        {problem::NoKeywords, u"无关键词"_s},
        {problem::NoDescription, u"无描述"_s},
        {problem::WatchWord, u"关注词"_s},
        {problem::Cloaked, u"伪装"_s},
        {problem::ScriptRedirect, u"脚本跳转"_s},
        {problem::SpamLinks, u"垃圾链接"_s},
        {problem::Changed, u"变化"_s},
    };
    return names.value(code, code);
}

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
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(FlushDelayMs);
    connect(&m_flushTimer, &QTimer::timeout, this, &ResultsModel::flush);
}

int ResultsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ResultsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ResultsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const ResultRow &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return cellText(row, index.column());
    case Qt::ToolTipRole:
        return index.column() == Number ? QVariant() : cellText(row, index.column());
    case SortRole:
        return sortValue(row, index.column());
    case HasProblemRole:
        return !problemKinds(row.report.problems).isEmpty();
    case IsNewsRole:
        return problemNews(row.report.problems, row.previous).isNews();
    case Qt::BackgroundRole: {
        const QList<ProblemKind> kinds = problemKinds(row.report.problems);
        return kinds.isEmpty() ? QVariant() : QVariant(kindLooks()[size_t(kinds.first())].row);
    }
    case Qt::ForegroundRole: // readable on the light fills whatever the style's text colour
        return problemKinds(row.report.problems).isEmpty() ? QVariant() : QVariant(QColor(Qt::black));
    case Qt::DecorationRole: {
        if (index.column() != Problems)
            return {};
        const QList<ProblemKind> kinds = problemKinds(row.report.problems);
        if (kinds.isEmpty())
            return {};
        int key = 0;
        for (const ProblemKind kind : kinds)
            key |= 1 << int(kind);
        auto icon = m_icons.find(key);
        if (icon == m_icons.end())
            icon = m_icons.insert(key, kindsIcon(kinds));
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
        u"序号"_s, u"网址"_s, u"状态"_s, u"标题"_s, u"关键词"_s, u"描述"_s, u"问题"_s, u"变化"_s, u"耗时(毫秒)"_s,
    };
    return section >= 0 && section < ColumnCount ? titles[size_t(section)] : QString();
}

void ResultsModel::append(const ResultRow &row)
{
    m_pending.append(row);
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void ResultsModel::flush()
{
    m_flushTimer.stop();
    if (m_pending.isEmpty())
        return;
    beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + m_pending.size() - 1));
    for (const ResultRow &row : std::as_const(m_pending))
        count(row, 1);
    m_rows.append(std::move(m_pending));
    m_pending.clear();
    endInsertRows();
}

void ResultsModel::clear()
{
    setRows({});
}

void ResultsModel::setRows(const QList<ResultRow> &rows)
{
    m_flushTimer.stop();
    beginResetModel();
    m_pending.clear();
    m_rows = rows;
    m_withProblems = 0;
    m_kindCounts = {};
    for (const ResultRow &row : rows)
        count(row, 1);
    endResetModel();
}

void ResultsModel::count(const ResultRow &row, int sign)
{
    const QList<ProblemKind> kinds = problemKinds(row.report.problems);
    if (!kinds.isEmpty())
        m_withProblems += sign;
    for (const ProblemKind kind : kinds)
        m_kindCounts[size_t(kind)] += sign;
}

QList<ReportRow> ResultsModel::reportRows() const
{
    QList<ReportRow> rows;
    rows.reserve(m_rows.size());
    for (const ResultRow &row : m_rows)
        rows << row.report;
    return rows;
}

QString ResultsModel::summary() const
{
    QStringList counts;
    for (int kind = 0; kind < ProblemKindCount; ++kind)
        counts << problemKindName(ProblemKind(kind)) + u' ' + QString::number(m_kindCounts[size_t(kind)]);
    return u"共%1个网址，%2个有问题：%3"_s.arg(m_rows.size()).arg(m_withProblems).arg(counts.join(u"，"_s));
}

ResultsFilter::ResultsFilter(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    setFilterKeyColumn(-1);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    setSortRole(ResultsModel::SortRole);
}

void ResultsFilter::setProblemsOnly(bool only)
{
    m_problemsOnly = only;
    invalidateRowsFilter();
}

void ResultsFilter::setNewsOnly(bool only)
{
    m_newsOnly = only;
    invalidateRowsFilter();
}

void ResultsFilter::setSearchText(const QString &text)
{
    setFilterFixedString(text);
}

bool ResultsFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const QModelIndex row = sourceModel()->index(sourceRow, 0, sourceParent);
    if (m_problemsOnly && !row.data(ResultsModel::HasProblemRole).toBool())
        return false;
    if (m_newsOnly && !row.data(ResultsModel::IsNewsRole).toBool())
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
    return lines.join(u'\n') + (lines.isEmpty() ? QString() : u"\n"_s);
}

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
