#pragma once

#include "resultsmodel.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;
class QTextBrowser;

namespace mirelo {

class BatchEngine;
class Desktop;
class HistoryRecorder;

// 查询结果: the addresses of the running batch as their lines reach the
// result file, with their problems, or those of an earlier run from the
// history. It opens when a batch starts; closing it leaves the batch running.
class ResultsWindow final : public QWidget
{
    Q_OBJECT
public:
    ResultsWindow(BatchEngine &engine, HistoryRecorder &recorder, Desktop &desktop, QWidget *parent = nullptr);
    ~ResultsWindow() override;

    // Where earlier runs are listed from; empty: none.
    void setHistoryPath(const QString &path);
    // A key in that window (Ctrl+R) brings this one back; nothing shows.
    void addShortcutTo(QWidget *window);
    // Shows the window in front; activate takes the keyboard to it too.
    void showResults(bool activate = true);

    // The window's key sequence for reopening.
    static QKeySequence reopenKey();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void createControls();
    void batchStarted();
    void showRun(int comboIndex);
    void listRuns();
    void useModel(ResultsModel *model);
    void showSummary();
    void showDetails();
    void copySelection();
    void exportTable();
    void openAddress(const QModelIndex &index);
    const ResultRow *currentRow() const;

    BatchEngine &m_engine;
    Desktop &m_desktop;
    QString m_historyPath;
    qsizetype m_runsListed = 0; // at most, from the latest
    qint64 m_number = 0; // of the address being queried
    ResultsModel m_live;
    ResultsModel m_earlier;
    ResultsModel *m_shown = nullptr;
    ResultsFilter m_filter;

    QLabel *m_summary = nullptr;
    QComboBox *m_runs = nullptr;
    QCheckBox *m_problemsOnly = nullptr;
    QCheckBox *m_newsOnly = nullptr;
    QLineEdit *m_search = nullptr;
    QTableView *m_table = nullptr;
    QTextBrowser *m_details = nullptr;
};

} // namespace mirelo
