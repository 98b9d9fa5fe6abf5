/*
 * Shows in a top-level window the rows of the batch now running or of an earlier run read from the
 * history, through a ResultsFilter over one of two ResultsModel instances, m_live and m_earlier.
 * The constructor wires the batch engine and the history recorder: a batch start clears m_live and
 * shows the window without taking the keyboard, progress numbers each judged entry, and the
 * engine's finish flushes pending rows. The runs combo box lists history runs a page at a time,
 * and choosing one loads its entries into m_earlier, after which useModel() swaps the filter's
 * source and refreshes summary and details. Geometry and column layout go to QSettings on hide and
 * destruction, and placeBeside() puts the window next to the main one the first time it shows.
 */
#include "resultswindow.h"

#include "batchengine.h"
#include "desktop.h"
#include "historyrecorder.h"
#include "rowdetails.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableView>
#include <QTextBrowser>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// Start time in local time, then command, program, outcome text and the run's address and
// problem-site counts.
QString runCaption(const HistoryRun &run)
{
    const QString when = run.started.toLocalTime().toString(u"yyyy-MM-dd HH:mm:ss"_s);
    return u"%1  %2  %3  (%4)  %5个网址，%6个有问题"_s.arg(when, run.command, run.program, runOutcomeText(run.outcome))
            .arg(run.addresses)
            .arg(run.problemSites);
}

// The history is read without waiting for its writers, but for a log being
// recovered: the window gives up on it sooner than it would be noticed.
constexpr int HistoryReadWaitMs = 100;
// The runs are listed the latest first, a page at a time: a year of a cron
// job every five minutes is 100,000 of them. The last entry lists more.
constexpr qsizetype RunsPage = 200;
// Item data of the entry that lists more runs; the current-run entry has no data, which reads as
// 0, and neither value is taken as a run id.
constexpr qint64 MoreRuns = -1;

} // namespace

// Clamps the size to the screen, then tries the main window's right, left, below and above sides,
// each with an 8-pixel gap; the first side that fits the whole size wins, otherwise the one with
// the largest area. E.g. a main frame spanning x 0 to 799 on a screen to 1919 with width 1000 has
// 1112 pixels of room on the right, so the window goes at x 808.
QRect placeBeside(const QRect &mainFrame, const QRect &available, const QSize &size)
{
    constexpr int Gap = 8;
    const int width = std::min(size.width(), available.width());
    const int height = std::min(size.height(), available.height());
    // Along the main window's side, kept on the screen.
    const int top = std::clamp(mainFrame.top(), available.top(), available.bottom() + 1 - height);
    const int left = std::clamp(mainFrame.left(), available.left(), available.right() + 1 - width);
    const int rightRoom = std::min(width, available.right() - mainFrame.right() - Gap);
    const int leftRoom = std::min(width, mainFrame.left() - Gap - available.left());
    const int belowRoom = std::min(height, available.bottom() - mainFrame.bottom() - Gap);
    const int aboveRoom = std::min(height, mainFrame.top() - Gap - available.top());
    const QRect sides[] = {
        QRect(mainFrame.right() + 1 + Gap, top, std::max(rightRoom, 0), height),
        QRect(mainFrame.left() - Gap - std::max(leftRoom, 0), top, std::max(leftRoom, 0), height),
        QRect(left, mainFrame.bottom() + 1 + Gap, width, std::max(belowRoom, 0)),
        QRect(left, mainFrame.top() - Gap - std::max(aboveRoom, 0), width, std::max(aboveRoom, 0)),
    };
    // Computed in 64 bits so that width times height cannot overflow an int.
    const auto area = [](const QRect &r) { return qint64(r.width()) * r.height(); };
    const QRect *best = &sides[0];
    for (const QRect &side : sides) {
        if (side.size() == QSize(width, height))
            return side;
        // Strictly greater, so on equal areas the earlier side in right, left, below, above order
        // is kept.
        if (area(side) > area(*best))
            best = &side;
    }
    return *best;
}

ResultsWindow::ResultsWindow(BatchEngine &engine, HistoryRecorder &recorder, Desktop &desktop, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_engine(engine)
    , m_desktop(desktop)
    , m_runsListed(RunsPage)
{
    setWindowTitle(u"查询结果"_s);
    // The main window alone decides when the program ends.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(1000, 620);
    // Controls are created before useModel(), which writes to the filter, the summary and the
    // details.
    createControls();
    useModel(&m_live);

    // Only a start matters here; the same signal also drives the stop button's enabled state.
    connect(&engine, &BatchEngine::runningChanged, this, [this](bool running) {
        if (running)
            batchStarted();
    });
    connect(&engine, &BatchEngine::progress, this, [this](qsizetype index, qsizetype total) {
        // The engine's index counts from 0, row numbers from 1.
        m_number = index + 1;
        m_live.reserve(total);
        m_progress->setText(u"%1 / %2"_s.arg(m_number).arg(total));
    });
    connect(&engine, &BatchEngine::runningChanged, m_stop, &QPushButton::setEnabled);
    connect(m_stop, &QPushButton::clicked, &engine, &BatchEngine::stopNow);
    connect(&recorder, &HistoryRecorder::entryJudged, this,
            [this](const BatchEntryReport &report, const EntryVerdict &verdict) {
                // Takes the number set by the latest progress signal, so each entry's progress
                // must arrive before its judgment.
                m_live.append(resultRow(m_number, report, verdict));
            });
    // Flushes at once so the last rows do not wait out the delay.
    connect(&engine, &BatchEngine::finished, this, [this] { m_live.flush(); });
    // The batch's end lands in the history after it, on the history's thread.
    connect(&recorder, &HistoryRecorder::historyWritten, this, &ResultsWindow::listRuns);
}

ResultsWindow::~ResultsWindow()
{
    saveLayout();
}

// The user's column widths, kept for the next time the program runs.
void ResultsWindow::restoreColumnWidths()
{
    QSettings settings(u"Mirelo"_s, u"mirelo"_s);
    // A saved header state is applied only when it was saved with the current column count.
    if (settings.value(u"results/columnCount"_s).toInt() == ResultsModel::ColumnCount)
        m_table->horizontalHeader()->restoreState(settings.value(u"results/columns"_s).toByteArray());
}

// The first time it shows: where the user left it, unless that is over the
// main window now; otherwise beside the main window.
void ResultsWindow::place()
{
    // Set first, so placing happens once per window whatever path is taken below.
    m_placed = true;
    QSettings settings(u"Mirelo"_s, u"mirelo"_s);
    const QByteArray saved = settings.value(u"results/geometry"_s).toByteArray();
    const bool restored = !saved.isEmpty() && restoreGeometry(saved);
    // With no main window, or a restored position clear of it, the window stays as it is;
    // otherwise it moves beside the main window.
    if (!m_mainWindow || (restored && !frameGeometry().intersects(m_mainWindow->frameGeometry())))
        return;
    const QRect available = m_mainWindow->screen()->availableGeometry();
    const QRect frame = m_mainWindow->frameGeometry();
    const QRect spot = placeBeside(frame, available, size());
    resize(spot.size());
    move(spot.topLeft());
}

void ResultsWindow::saveLayout()
{
    QSettings settings(u"Mirelo"_s, u"mirelo"_s);
    // Geometry is saved only once place() has run, so a window never shown does not overwrite the
    // saved position.
    if (m_placed)
        settings.setValue(u"results/geometry"_s, saveGeometry());
    settings.setValue(u"results/columnCount"_s, int(ResultsModel::ColumnCount));
    settings.setValue(u"results/columns"_s, m_table->horizontalHeader()->saveState());
}

// Enter on a row takes the keyboard to its details; Ctrl+Enter opens its
// address in the browser.
bool ResultsWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_table && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && m_table->currentIndex().isValid()) {
            if (key->modifiers().testFlag(Qt::ControlModifier))
                openAddress(m_table->currentIndex());
            else
                m_details->setFocus(Qt::OtherFocusReason);
            // Swallowing the key keeps the table from also handling Enter.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ResultsWindow::hideEvent(QHideEvent *event)
{
    saveLayout();
    QWidget::hideEvent(event);
}

QKeySequence ResultsWindow::reopenKey()
{
    return QKeySequence(Qt::CTRL | Qt::Key_R);
}

void ResultsWindow::createControls()
{
    m_progress = new QLabel(this);
    m_progress->setObjectName(u"progress"_s);
    m_progress->setToolTip(u"正在查询第几个 / 共几个"_s);
    m_stop = new QPushButton(u"停止"_s, this);
    m_stop->setObjectName(u"stop"_s);
    m_stop->setEnabled(false);
    // Not auto-default, so Enter elsewhere in the window does not stop the batch.
    m_stop->setAutoDefault(false);
    m_summary = new QLabel(this);
    m_summary->setObjectName(u"summary"_s);
    // Rich text so that the summary's per-code counts can be links.
    m_summary->setTextFormat(Qt::RichText);
    m_summary->setToolTip(u"点击一种问题的数目，只看这种问题"_s);

    m_runs = new QComboBox(this);
    m_runs->setObjectName(u"runs"_s);
    m_runs->addItem(u"本次查询"_s);
    m_problemsOnly = new QCheckBox(u"只看问题"_s, this);
    m_problemsOnly->setObjectName(u"problemsOnly"_s);
    m_newsOnly = new QCheckBox(u"只看新情况"_s, this);
    m_newsOnly->setObjectName(u"newsOnly"_s);
    m_newsOnly->setToolTip(u"与各网址上次的记录相比：新出现的问题，以及已经恢复的网站"_s);
    m_search = new QLineEdit(this);
    m_search->setObjectName(u"search"_s);
    m_search->setPlaceholderText(u"搜索"_s);
    m_search->setClearButtonEnabled(true);
    auto *exportButton = new QPushButton(u"导出…"_s, this);
    exportButton->setObjectName(u"export"_s);

    // The live model is the source from the start, so the table has rows to sort before useModel()
    // runs.
    m_filter.setSourceModel(&m_live);
    m_table = new QTableView(this);
    m_table->setObjectName(u"table"_s);
    m_table->setModel(&m_filter);
    m_table->setSortingEnabled(true);
    // Rows start in list order.
    m_table->sortByColumn(ResultsModel::Number, Qt::AscendingOrder);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->setTabKeyNavigation(false); // Tab goes on to the details
    m_table->installEventFilter(this);
    m_table->verticalHeader()->hide();
    // Row height is the font's line height plus 6 pixels.
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    // Room for what is read, the title and the address; little for the
    // status and the time.
    const std::array<int, ResultsModel::ColumnCount> widths{46, 220, 170, 72, 260, 110, 130, 140, 60, 64};
    QHeaderView *header = m_table->horizontalHeader();
    for (int column = 0; column < ResultsModel::ColumnCount; ++column)
        header->resizeSection(column, widths[size_t(column)]);
    // The problems beside the address, the final URL after the title.
    header->moveSection(header->visualIndex(ResultsModel::Problems), 2);
    header->moveSection(header->visualIndex(ResultsModel::FinalUrl), header->visualIndex(ResultsModel::Title));
    // Runs after the default sizes and moves, so a saved layout replaces them.
    restoreColumnWidths();
    auto *copy = new QAction(u"复制"_s, m_table);
    copy->setShortcut(QKeySequence::Copy);
    // Ctrl+C copies rows only while the table or its children have focus, leaving copying in the
    // search field and details to them.
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_table->addAction(copy);
    m_table->setContextMenuPolicy(Qt::ActionsContextMenu);

    m_details = new QTextBrowser(this);
    m_details->setObjectName(u"details"_s);
    // Links in the details are not followed inside the browser.
    m_details->setOpenLinks(false);

    auto *tools = new QHBoxLayout;
    tools->addWidget(m_runs, 2);
    tools->addWidget(m_problemsOnly);
    tools->addWidget(m_newsOnly);
    tools->addWidget(m_search, 2);
    tools->addWidget(exportButton);
    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(m_table);
    splitter->addWidget(m_details);
    splitter->setStretchFactor(0, 4);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({460, 140});
    auto *layout = new QVBoxLayout(this);
    auto *head = new QHBoxLayout;
    head->addWidget(m_summary, 1);
    head->addWidget(m_progress);
    head->addWidget(m_stop);
    layout->addLayout(head);
    layout->addLayout(tools);
    layout->addWidget(splitter, 1);

    connect(m_problemsOnly, &QCheckBox::toggled, this, [this](bool only) {
        m_filter.setProblemsOnly(only);
        // Turning problems-only on sorts by severity; turning it off returns to list order.
        m_table->sortByColumn(only ? ResultsModel::Problems : ResultsModel::Number, Qt::AscendingOrder);
    });
    // Each link's href is a code; the show-all link's empty href clears the code filter.
    connect(m_summary, &QLabel::linkActivated, this, &ResultsWindow::filterByCode);
    connect(m_newsOnly, &QCheckBox::toggled, &m_filter, &ResultsFilter::setNewsOnly);
    connect(m_search, &QLineEdit::textChanged, &m_filter, &ResultsFilter::setSearchText);
    connect(m_runs, &QComboBox::currentIndexChanged, this, &ResultsWindow::showRun);
    connect(exportButton, &QPushButton::clicked, this, &ResultsWindow::exportTable);
    connect(copy, &QAction::triggered, this, &ResultsWindow::copySelection);
    connect(m_table, &QTableView::doubleClicked, this, &ResultsWindow::openAddress);
    auto *find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        m_search->setFocus(Qt::ShortcutFocusReason);
        m_search->selectAll();
    });
    // The details follow the current row and are redrawn when the filter resets.
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &ResultsWindow::showDetails);
    connect(&m_filter, &QAbstractItemModel::modelReset, this, &ResultsWindow::showDetails);
}

void ResultsWindow::setHistoryPath(const QString &path)
{
    m_historyPath = path;
    // A new history starts again from one page of runs.
    m_runsListed = RunsPage;
    listRuns();
}

void ResultsWindow::attachTo(QWidget *window)
{
    m_mainWindow = window;
    auto *shortcut = new QShortcut(reopenKey(), window);
    // The shortcut belongs to the main window, so it reopens the results from there.
    connect(shortcut, &QShortcut::activated, this, [this] { showResults(); });
}

void ResultsWindow::showResults(bool activate)
{
    // Placing waits for the first show, when a main window may be attached.
    if (!m_placed)
        place();
    // Set on each call, since a batch start shows without activating and the shortcut shows with
    // it.
    setAttribute(Qt::WA_ShowWithoutActivating, !activate);
    show();
    raise();
    if (activate)
        activateWindow();
}

// Other programs (mirelo-batch) add runs meanwhile.
void ResultsWindow::showEvent(QShowEvent *event)
{
    listRuns();
    QWidget::showEvent(event);
}

void ResultsWindow::batchStarted()
{
    // The next progress signal sets the number before any row of this batch arrives.
    m_number = 0;
    m_live.clear();
    // Choosing the first entry switches the table back to the live rows.
    m_runs->setCurrentIndex(0);
    listRuns();
    // The main window keeps the keyboard: its stop button must stay at hand.
    showResults(false);
}

void ResultsWindow::listRuns()
{
    // With signals blocked, rebuilding the list does not switch the table to another run.
    const QSignalBlocker keep(m_runs); // the run shown stays
    const qint64 shownRun = m_runs->currentData().toLongLong();
    while (m_runs->count() > 1)
        m_runs->removeItem(1);
    if (m_historyPath.isEmpty())
        return;
    HistoryStore store;
    if (!store.openForReading(m_historyPath, HistoryReadWaitMs))
        return; // the recorder names a history that cannot be used
    // Asks for one run more than is listed, only to learn whether a "more" entry is needed: with
    // 200 listed, 201 returned means 200 entries plus "more".
    const QList<HistoryRun> runs = store.runs(m_runsListed + 1);
    for (const HistoryRun &run : runs.first(std::min(runs.size(), m_runsListed))) {
        m_runs->addItem(runCaption(run), run.id);
        if (run.id == shownRun)
            m_runs->setCurrentIndex(m_runs->count() - 1);
    }
    if (runs.size() > m_runsListed)
        m_runs->addItem(u"更多…"_s, MoreRuns);
}

void ResultsWindow::showRun(int comboIndex)
{
    const qint64 run = m_runs->itemData(comboIndex).toLongLong();
    // The list grows by a page, and the selection moves to the item that took the "more" entry's
    // place, the newest of the runs just added, or to the last item when fewer came back.
    if (run == MoreRuns) {
        m_runsListed += RunsPage;
        listRuns();
        // The latest of those just listed.
        m_runs->setCurrentIndex(std::min(comboIndex, m_runs->count() - 1));
        return;
    }
    // The current-run entry reads 0 as its data, so either test leads to the live rows.
    if (comboIndex == 0 || run == 0) {
        useModel(&m_live);
        return;
    }
    HistoryStore store;
    if (!store.openForReading(m_historyPath, HistoryReadWaitMs)) {
        m_desktop.showMessage(this, store.errorString());
        return;
    }
    QList<ResultRow> rows;
    for (const HistoryEntry &entry : store.entries(run))
        rows << resultRow(entry);
    // The run's entries are read whole on each choice and replace m_earlier's rows.
    m_earlier.setRows(rows);
    useModel(&m_earlier);
}

void ResultsWindow::useModel(ResultsModel *model)
{
    // Choosing the model already shown changes nothing, so its code filter stays.
    if (m_shown == model)
        return;
    if (m_shown)
        disconnect(m_shown, nullptr, this, nullptr);
    m_shown = model;
    // The code filter is cleared before switching, so a code chosen in one run does not hide rows
    // of another.
    m_filter.setCode({});
    m_filter.setSourceModel(model);
    connect(model, &QAbstractItemModel::rowsInserted, this, &ResultsWindow::showSummary);
    connect(model, &QAbstractItemModel::modelReset, this, &ResultsWindow::showSummary);
    showSummary();
    showDetails();
}

// The summary line, each code's count a link that shows only its rows;
// the code shown is named, with a link back to every row.
void ResultsWindow::showSummary()
{
    // Codes come in problemCodes() order; the code being filtered is bold, not a link, and counts
    // of zero are skipped.
    const ProblemTally &tally = m_shown->tally();
    QString html = u"共%1个网址，%2个有问题"_s.arg(tally.addresses).arg(tally.withProblems);
    QStringList counts;
    for (const QString &code : problemCodes()) {
        const qsizetype n = tally.codes.value(code);
        if (n == 0)
            continue;
        const QString text = problemName(code).toHtmlEscaped() + u' ' + QString::number(n);
        counts << (code == m_filter.code() ? u"<b>%1</b>"_s.arg(text) : u"<a href=\"%1\">%2</a>"_s.arg(code, text));
    }
    if (!counts.isEmpty())
        html += u"："_s + counts.join(u"，"_s);
    if (!m_filter.code().isEmpty())
        html += u"　<a href=\"\">显示全部</a>"_s;
    m_summary->setText(html);
}

void ResultsWindow::filterByCode(const QString &code)
{
    m_filter.setCode(code);
    showSummary();
}

const ResultRow *ResultsWindow::currentRow() const
{
    // The view's index goes through the filter to the shown model; the pointer returned refers
    // into that model's rows until they change.
    const QModelIndex index = m_filter.mapToSource(m_table->currentIndex());
    return index.isValid() ? &m_shown->row(index.row()) : nullptr;
}

void ResultsWindow::showDetails()
{
    const ResultRow *row = currentRow();
    if (row)
        m_details->setHtml(rowDetailsHtml(*row, m_watchWords));
    else
        m_details->clear();
}

void ResultsWindow::copySelection()
{
    // Sorted by the filter's row so the clipboard follows the order on screen.
    QModelIndexList selected = m_table->selectionModel()->selectedRows();
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QList<QStringList> rows;
    for (const QModelIndex &index : std::as_const(selected)) {
        QStringList cells;
        // Cells are taken by column number, in model order, whatever order the header shows them
        // in.
        for (int column = 0; column < ResultsModel::ColumnCount; ++column)
            cells << m_filter.index(index.row(), column).data().toString();
        rows << cells;
    }
    if (!rows.isEmpty())
        QApplication::clipboard()->setText(copiedRows(rows));
}

void ResultsWindow::exportTable()
{
    QString path = m_desktop.saveFileName(this, u"导出查询结果"_s, u"查询结果.xlsx"_s,
                                          u"Excel 工作簿 (*.xlsx);;CSV (*.csv)"_s);
    if (path.isEmpty())
        return;
    // A name whose extension gives no report format gets ".xlsx" added.
    if (!reportFormatFor(path))
        path += u".xlsx"_s;
    QString error;
    // Exports every row of the shown model, whatever the filter and sort.
    if (!writeReport(path, m_shown->reportRows(), &error))
        m_desktop.showMessage(this, error);
}

void ResultsWindow::openAddress(const QModelIndex &index)
{
    const QModelIndex source = m_filter.mapToSource(index);
    if (!source.isValid())
        return;
    // Opens the report's URL field of the row under the index, mapped through the filter to the
    // shown model.
    const QString url = m_shown->row(source.row()).report.url;
    if (!m_desktop.openUrl(QUrl(url)))
        m_desktop.showMessage(this, u"无法打开网址："_s + url);
}

} // namespace mirelo
