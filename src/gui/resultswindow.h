#pragma once

#include "resultsmodel.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTextBrowser;

namespace mirelo {

// Where a window of that size goes beside the main window's frame, within
// the screen's available area and never over the main window: on its right,
// else on its left, else above or below it, cut down to fit the side with
// the most room.
QRect placeBeside(const QRect &mainFrame, const QRect &available, const QSize &size);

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
    // The watch words, to show where a row holds one.
    void setWatchWords(const QStringList &words) { m_watchWords = words; }
    // The program's main window: a key in it (Ctrl+R) brings this one back,
    // and this one opens beside it, unless the user put it elsewhere.
    void attachTo(QWidget *window);
    // Shows the window in front; activate takes the keyboard to it too.
    void showResults(bool activate = true);

    // The window's key sequence for reopening.
    static QKeySequence reopenKey();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void createControls();
    void restoreColumnWidths();
    void saveLayout();
    void batchStarted();
    void showRun(int comboIndex);
    void listRuns();
    void useModel(ResultsModel *model);
    void place();
    void showSummary();
    void filterByCode(const QString &code);
    void showDetails();
    void copySelection();
    void exportTable();
    void openAddress(const QModelIndex &index);
    const ResultRow *currentRow() const;

    BatchEngine &m_engine;
    Desktop &m_desktop;
    QWidget *m_mainWindow = nullptr;
    bool m_placed = false;
    QString m_historyPath;
    qsizetype m_runsListed = 0; // at most, from the latest
    QStringList m_watchWords;
    qint64 m_number = 0; // of the address being queried
    ResultsModel m_live;
    ResultsModel m_earlier;
    ResultsModel *m_shown = nullptr;
    ResultsFilter m_filter;

    QLabel *m_summary = nullptr;
    QLabel *m_progress = nullptr;
    QPushButton *m_stop = nullptr;
    QComboBox *m_runs = nullptr;
    QCheckBox *m_problemsOnly = nullptr;
    QCheckBox *m_newsOnly = nullptr;
    QLineEdit *m_search = nullptr;
    QTableView *m_table = nullptr;
    QTextBrowser *m_details = nullptr;
};

} // namespace mirelo
