#pragma once

#include "historystore.h"
#include "problems.h"
#include "report.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QSortFilterProxyModel>
#include <QTimer>

#include <array>
#include <optional>

namespace mirelo {

// One queried address as the results window shows it.
struct ResultRow final
{
    qint64 number = 0; // the address's place in the batch's list, from 1
    ReportRow report;  // address, fetched url, status, fields, problems, changed, ms
    QString error;     // why the fetch failed; empty when it did not
    std::optional<PreviousRecord> previous;
};

ResultRow resultRow(qint64 number, const BatchEntryReport &report, const EntryVerdict &verdict);
ResultRow resultRow(const HistoryEntry &entry);

// The problems that mark a row and are counted in the summary line, in the
// order of that line.
enum class ProblemKind { Timeout, Error, Redirect, Change, WatchWord };
inline constexpr int ProblemKindCount = 5;

// The kinds among a row's problem codes, in the order above.
QList<ProblemKind> problemKinds(const QStringList &problems);
QString problemKindName(ProblemKind kind); // 超时, 错误, 跳转, 变化, 关注词
// A problem code or a changed field as the window names it.
QString problemText(const QString &code);
QString changedText(const QString &field);

// The results of a batch or of an earlier run, one row per address. Rows of
// a running batch are gathered and inserted together on a short timer, so
// that a fast batch costs the view one insertion per pass, not one per row.
class ResultsModel final : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Number, Address, Status, Title, Keywords, Description, Problems, Changed, Time, ColumnCount };
    // The value a column sorts by: numbers for the number, status and time.
    static constexpr int SortRole = Qt::UserRole;
    // True for a row with a problem of one of the kinds.
    static constexpr int HasProblemRole = Qt::UserRole + 1;
    // True for a row that is news against its previous record: new problems,
    // or recovered (problemNews).
    static constexpr int IsNewsRole = Qt::UserRole + 2;

    explicit ResultsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Keeps the row for the next insertion, at the latest FlushDelayMs on.
    void append(const ResultRow &row);
    // Inserts the rows kept, at once.
    void flush();
    // Room for that many rows: a batch of many addresses then never copies
    // all its rows into a larger list in one pass of the event loop.
    void reserve(qsizetype rows) { m_rows.reserve(rows); }
    // Drops every row, kept ones too.
    void clear();
    // All rows at once, as for an earlier run.
    void setRows(const QList<ResultRow> &rows);

    const ResultRow &row(int index) const { return m_rows.at(index); }
    QList<ReportRow> reportRows() const;
    // "共N个网址，N个有问题：超时 N，错误 N，跳转 N，变化 N，关注词 N"
    QString summary() const;

    static constexpr int FlushDelayMs = 100;

private:
    void count(const ResultRow &row, int sign);

    QList<ResultRow> m_rows;
    QList<ResultRow> m_pending;
    QTimer m_flushTimer;
    qsizetype m_withProblems = 0;
    std::array<qsizetype, ProblemKindCount> m_kindCounts{};
    mutable QHash<int, QIcon> m_icons; // by the set of kinds
};

// The rows shown: only those with problems when asked, only those that are
// news since the previous run when asked, and only those with the search
// text (case ignored) in any column; sorted by any column.
class ResultsFilter final : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit ResultsFilter(QObject *parent = nullptr);

    void setProblemsOnly(bool only);
    void setNewsOnly(bool only);
    void setSearchText(const QString &text);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    bool m_problemsOnly = false;
    bool m_newsOnly = false;
};

// Rows as tab-separated lines for the clipboard: tabs and line breaks inside
// a field become spaces, and a field that a spreadsheet would run as a
// formula gets an apostrophe in front.
QString copiedRows(const QList<QStringList> &rows);

// Where two texts differ: the length of their common start and of their
// common end (not overlapping the start in either).
struct TextDifference final
{
    qsizetype prefix = 0;
    qsizetype suffix = 0;
};
TextDifference textDifference(const QString &before, const QString &after);
// The text as HTML with its part between prefix and suffix marked.
QString markedDifference(const QString &text, const TextDifference &difference);

} // namespace mirelo
