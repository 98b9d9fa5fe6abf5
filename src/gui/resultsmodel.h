#pragma once

#include "fetcherrors.h"
#include "historyrecorder.h"
#include "historystore.h"
#include "problems.h"
#include "report.h"

#include <QAbstractTableModel>
#include <QColor>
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
    FailureKind failure = FailureKind::None; // its kind; None for an earlier run's rows too
    QString finalUrl;  // after redirects; empty when there was no answer
    QList<Redirect> redirects; // the answers before the final one; a batch's rows only
    std::optional<PreviousRecord> previous;
};

ResultRow resultRow(qint64 number, const BatchEntryReport &report, const EntryVerdict &verdict);
ResultRow resultRow(const HistoryEntry &entry);

// The colours of a problem code: the background of a row whose most
// severe code it is, and the dot that marks it.
struct CodeLook final
{
    QColor row;
    QColor mark;
};
CodeLook codeLook(const QString &code);
// The codes the problems column shows, most severe first: "new" only when
// nothing else is wrong.
QStringList shownCodes(const QStringList &problems);
// A changed field as the window names it.
QString changedText(const QString &field);

// The results of a batch or of an earlier run, one row per address. Rows of
// a running batch are gathered and inserted together on a short timer, so
// that a fast batch costs the view one insertion per pass, not one per row.
class ResultsModel final : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Number, Address, FinalUrl, Status, Title, Keywords, Description, Problems, Changed, Time, ColumnCount };
    // The value a column sorts by: numbers for the number, status and time;
    // the most severe code first for the problems, then the number.
    static constexpr int SortRole = Qt::UserRole;
    // True for a problem site (isProblemSite).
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
    // How many rows, problem sites and codes, counted as mirelo-batch counts them.
    const ProblemTally &tally() const { return m_tally; }
    // "共N个网址，N个有问题：打不开 N，有变化 N": the codes that came up, most
    // severe first.
    QString summary() const;

    static constexpr int FlushDelayMs = 100;

private:

    QList<ResultRow> m_rows;
    QList<ResultRow> m_pending;
    QTimer m_flushTimer;
    ProblemTally m_tally;
    mutable QHash<QString, QIcon> m_icons; // by the most severe code
};

// The rows shown: only problem sites when asked, only those with one code
// when asked, only those that are news since the previous run when asked,
// and only those with the search text (case ignored) in any column; sorted
// by any column.
class ResultsFilter final : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit ResultsFilter(QObject *parent = nullptr);

    void setProblemsOnly(bool only);
    void setNewsOnly(bool only);
    // Only rows with this code; none: every code.
    void setCode(const QString &code);
    QString code() const { return m_code; }
    void setSearchText(const QString &text);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    bool m_problemsOnly = false;
    bool m_newsOnly = false;
    QString m_code;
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
