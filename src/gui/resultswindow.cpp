#include "resultswindow.h"

#include "batchengine.h"
#include "desktop.h"
#include "historyrecorder.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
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
constexpr qint64 MoreRuns = -1;

// One line of the details: the previous text beside the current one, the
// part that changed marked in both.
QString detailLine(const QString &name, const std::optional<QString> &before, const QString &after)
{
    const QString cell = u"<td style=\"padding:2px 8px\">%1</td>"_s;
    QString line = u"<tr>"_s + cell.arg(u"<b>"_s + name + u"</b>"_s);
    if (!before) {
        line += cell.arg(u"—"_s) + cell.arg(after.toHtmlEscaped());
    } else {
        const TextDifference difference = textDifference(*before, after);
        line += cell.arg(markedDifference(*before, difference)) + cell.arg(markedDifference(after, difference));
    }
    return line + u"</tr>"_s;
}

} // namespace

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
    createControls();
    useModel(&m_live);

    connect(&engine, &BatchEngine::runningChanged, this, [this](bool running) {
        if (running)
            batchStarted();
    });
    connect(&engine, &BatchEngine::progress, this, [this](qsizetype index, qsizetype total) {
        m_number = index + 1;
        m_live.reserve(total);
    });
    connect(&recorder, &HistoryRecorder::entryJudged, this,
            [this](const BatchEntryReport &report, const EntryVerdict &verdict) {
                m_live.append(resultRow(m_number, report, verdict));
            });
    connect(&engine, &BatchEngine::finished, this, [this] { m_live.flush(); });
    // The batch's end lands in the history after it, on the history's thread.
    connect(&recorder, &HistoryRecorder::historyWritten, this, &ResultsWindow::listRuns);
}

ResultsWindow::~ResultsWindow() = default;

QKeySequence ResultsWindow::reopenKey()
{
    return QKeySequence(Qt::CTRL | Qt::Key_R);
}

void ResultsWindow::createControls()
{
    m_summary = new QLabel(this);
    m_summary->setObjectName(u"summary"_s);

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

    m_filter.setSourceModel(&m_live);
    m_table = new QTableView(this);
    m_table->setObjectName(u"table"_s);
    m_table->setModel(&m_filter);
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(ResultsModel::Number, Qt::AscendingOrder);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    const std::array<int, ResultsModel::ColumnCount> widths{50, 190, 110, 150, 90, 110, 120, 80, 70};
    for (int column = 0; column < ResultsModel::ColumnCount; ++column)
        m_table->horizontalHeader()->resizeSection(column, widths[size_t(column)]);
    auto *copy = new QAction(u"复制"_s, m_table);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_table->addAction(copy);
    m_table->setContextMenuPolicy(Qt::ActionsContextMenu);

    m_details = new QTextBrowser(this);
    m_details->setObjectName(u"details"_s);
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
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_summary);
    layout->addLayout(tools);
    layout->addWidget(splitter, 1);

    connect(m_problemsOnly, &QCheckBox::toggled, &m_filter, &ResultsFilter::setProblemsOnly);
    connect(m_newsOnly, &QCheckBox::toggled, &m_filter, &ResultsFilter::setNewsOnly);
    connect(m_search, &QLineEdit::textChanged, &m_filter, &ResultsFilter::setSearchText);
    connect(m_runs, &QComboBox::currentIndexChanged, this, &ResultsWindow::showRun);
    connect(exportButton, &QPushButton::clicked, this, &ResultsWindow::exportTable);
    connect(copy, &QAction::triggered, this, &ResultsWindow::copySelection);
    connect(m_table, &QTableView::doubleClicked, this, &ResultsWindow::openAddress);
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &ResultsWindow::showDetails);
    connect(&m_filter, &QAbstractItemModel::modelReset, this, &ResultsWindow::showDetails);
}

void ResultsWindow::setHistoryPath(const QString &path)
{
    m_historyPath = path;
    m_runsListed = RunsPage;
    listRuns();
}

void ResultsWindow::addShortcutTo(QWidget *window)
{
    auto *shortcut = new QShortcut(reopenKey(), window);
    connect(shortcut, &QShortcut::activated, this, [this] { showResults(); });
}

void ResultsWindow::showResults(bool activate)
{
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
    m_number = 0;
    m_live.clear();
    m_runs->setCurrentIndex(0);
    listRuns();
    // The main window keeps the keyboard: its stop button must stay at hand.
    showResults(false);
}

void ResultsWindow::listRuns()
{
    const QSignalBlocker keep(m_runs); // the run shown stays
    const qint64 shownRun = m_runs->currentData().toLongLong();
    while (m_runs->count() > 1)
        m_runs->removeItem(1);
    if (m_historyPath.isEmpty())
        return;
    HistoryStore store;
    if (!store.openForReading(m_historyPath, HistoryReadWaitMs))
        return; // the recorder names a history that cannot be used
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
    if (run == MoreRuns) {
        m_runsListed += RunsPage;
        listRuns();
        // The latest of those just listed.
        m_runs->setCurrentIndex(std::min(comboIndex, m_runs->count() - 1));
        return;
    }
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
    m_earlier.setRows(rows);
    useModel(&m_earlier);
}

void ResultsWindow::useModel(ResultsModel *model)
{
    if (m_shown == model)
        return;
    if (m_shown)
        disconnect(m_shown, nullptr, this, nullptr);
    m_shown = model;
    m_filter.setSourceModel(model);
    connect(model, &QAbstractItemModel::rowsInserted, this, &ResultsWindow::showSummary);
    connect(model, &QAbstractItemModel::modelReset, this, &ResultsWindow::showSummary);
    showSummary();
    showDetails();
}

void ResultsWindow::showSummary()
{
    m_summary->setText(m_shown->summary());
}

const ResultRow *ResultsWindow::currentRow() const
{
    const QModelIndex index = m_filter.mapToSource(m_table->currentIndex());
    return index.isValid() ? &m_shown->row(index.row()) : nullptr;
}

void ResultsWindow::showDetails()
{
    const ResultRow *row = currentRow();
    if (!row) {
        m_details->clear();
        return;
    }
    const std::optional<PreviousRecord> &previous = row->previous;
    const auto before = [&previous](const QString PreviousRecord::*field) {
        return previous ? std::optional<QString>((*previous).*field) : std::nullopt;
    };
    const QString when = previous ? u" "_s + previous->when.toLocalTime().toString(u"yyyy-MM-dd HH:mm"_s) : QString();
    QString html = u"<p><b>%1</b></p><table><tr><td></td><td style=\"padding:2px 8px\"><b>上次</b>%2</td>"
                   u"<td style=\"padding:2px 8px\"><b>本次</b></td></tr>"_s.arg(row->report.address.toHtmlEscaped(), when);
    html += detailLine(u"标题"_s, before(&PreviousRecord::title), row->report.title);
    html += detailLine(u"关键词"_s, before(&PreviousRecord::keywords), row->report.keywords);
    html += detailLine(u"描述"_s, before(&PreviousRecord::description), row->report.description);
    m_details->setHtml(html + u"</table>"_s);
}

void ResultsWindow::copySelection()
{
    QModelIndexList selected = m_table->selectionModel()->selectedRows();
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QList<QStringList> rows;
    for (const QModelIndex &index : std::as_const(selected)) {
        QStringList cells;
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
    if (!reportFormatFor(path))
        path += u".xlsx"_s;
    QString error;
    if (!writeReport(path, m_shown->reportRows(), &error))
        m_desktop.showMessage(this, error);
}

void ResultsWindow::openAddress(const QModelIndex &index)
{
    const QModelIndex source = m_filter.mapToSource(index);
    if (!source.isValid())
        return;
    const QString url = m_shown->row(source.row()).report.url;
    if (!m_desktop.openUrl(QUrl(url)))
        m_desktop.showMessage(this, u"无法打开网址："_s + url);
}

} // namespace mirelo
