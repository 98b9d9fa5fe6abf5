/*
 * Runs the results window through whole batches with Qt Test, the way the program wires it: a
 * MainWindow, a HistoryRecorder, a ResultsWindow and a BatchNotice share one engine and one
 * FakeDesktop, and pages come from a TestHttpServer on 127.0.0.1. Each test starts a batch by
 * filling the main window's list and clicking GetAll. It then reads the results window's controls
 * by object name to check rows, counts, filters, details, copies and exports, the list of earlier
 * runs and where the window is placed. The fake desktop stands in for opening, saving, messages
 * and notices, so the tests can set its answers and read what it recorded. init builds all of
 * these afresh with an empty SQLite history before every test, and cleanup destroys them in
 * reverse order.
 */
#include "batchnotice.h"
#include "batchtesting.h"
#include "fakedesktop.h"
#include "historyrecorder.h"
#include "mainwindow.h"
#include "resultswindow.h"
#include "testserver.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include <memory>

using namespace mirelo;
using namespace Qt::StringLiterals;
using mirelo::test::Route;
using mirelo::test::TestHttpServer;

namespace {

// Every served page carries keywords "k1" and description "d1", and the tests expect "  k1" and "
// d1" in the table, in copies and in exports. Only the title varies from page to page.
QByteArray page(const QByteArray &title)
{
    return "<html><head><title>" + title + "</title><meta name=\"keywords\" content=\"k1\">"
           "<meta name=\"description\" content=\"d1\"></head><body></body></html>";
}

} // namespace

// The results window beside the main window, as the program puts them
// together, with batches run against pages served on 127.0.0.1 and a
// history of their own.
class TestResultsWindow final : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls init before each test function below and cleanup after it, so each test gets
    // new windows and an empty history file.
    void init();
    void cleanup();

    void rowsAppearInListOrderDuringTheBatch();
    void problemsSummedFilteredSearchedSorted();
    void newsSinceThePreviousRunFilteredAndNoticed();
    void detailsShowWhatChanged();
    void detailsShowTheEvidence();
    void columnWidthsFavourTextAndAreKept();
    void doubleClickOpensTheAddress();
    void copiesSelectedRows();
    void exportsThroughTheSaveSeam_data();
    void exportsThroughTheSaveSeam();
    void earlierRunOpensInTheSameView();
    void runsListedWhileAnotherProgramWrites();
    void runsListedAPageAtATime();
    void closingKeepsTheBatchAndItComesBack();
    void placedBesideTheMainWindow_data();
    void placedBesideTheMainWindow();
    void opensBesideTheMainWindowAndKeepsItsPlace();
    void stopsAtOnceWhileAPageHangs();
    void keyboardPaths();
    void refusedBatchOpensNothing();

private:
    // Looks up a results-window control by its object name, so the tests depend on names such as
    // "table", "summary", "search" and "runs".
    template<typename Widget>
    Widget *results(const char *name) const
    {
        return test::findControl<Widget>(m_results.get(), name);
    }
    QString address(const QString &path) const { return m_server.url(path).toString(); }
    // Serves a page of that title at path; its address.
    QString servePage(const QString &path, const QByteArray &title)
    {
        m_server.setPage(path, page(title));
        return address(path);
    }
    // Until its end is in the history too.
    void runBatch(const QStringList &addresses) const
    {
        QSignalSpy written(m_recorder.get(), &HistoryRecorder::historyWritten);
        startBatch(addresses);
        waitForEnd();
        QVERIFY(written.count() == 1 || written.wait(10000));
    }
    void startBatch(const QStringList &addresses) const
    {
        // Lines are joined with CRLF. An empty QString in the list becomes a blank line, which
        // still takes a number in the batch.
        m_window->setListText(addresses.join(u"\r\n"_s));
        QTest::mouseClick(test::findControl<QPushButton>(m_window.get(), "GetAll"), Qt::LeftButton);
    }
    // The window inserts the rows it still keeps when the batch ends.
    void waitForEnd() const { QTRY_VERIFY_WITH_TIMEOUT(!m_window->engine().isRunning(), 10000); }
    QTableView *table() const { return results<QTableView>("table"); }
    // Reads through the view's model, so the cells come in the order shown after the window's
    // filters and sorting.
    QString cell(int row, int column) const { return table()->model()->index(row, column).data().toString(); }
    QStringList column(int column) const
    {
        QStringList cells;
        for (int row = 0; row < table()->model()->rowCount(); ++row)
            cells << cell(row, column);
        return cells;
    }
    // The summary line as read: its counts are links.
    QString summary() const
    {
        // Strips the link tags and turns the wide spaces between counts into plain ones, so the
        // expected summaries can be written with ordinary spaces.
        return results<QLabel>("summary")->text().remove(QRegularExpression(u"<[^>]*>"_s)).replace(u"　"_s, u" "_s);
    }

    // The server and the temporary directory live as long as the test object, so every test uses
    // the same port and folder. The objects below are recreated for each test.
    TestHttpServer m_server;
    QTemporaryDir m_dir;
    // These are held by pointer so cleanup can destroy them in a fixed order. The results window
    // and the notice are constructed from references to the recorder and the desktop, and the
    // recorder from the window's engine.
    std::unique_ptr<FakeDesktop> m_desktop;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<HistoryRecorder> m_recorder;
    std::unique_ptr<ResultsWindow> m_results;
    std::unique_ptr<BatchNotice> m_notice;
};

void TestResultsWindow::init()
{
    // Test mode sends settings and standard paths to test locations. Clearing the settings stops
    // column widths and window geometry saved by one test from reaching the next.
    QStandardPaths::setTestModeEnabled(true);
    QSettings(u"Mirelo"_s, u"mirelo"_s).clear();
    // The server starts on the first init; later inits find it still listening.
    QVERIFY(m_server.isListening() || m_server.start());
    QVERIFY(m_dir.isValid());
    const QString history = m_dir.filePath(u"history.sqlite"_s);
    // Each test begins with no history, so its first batch marks every address as new.
    QFile::remove(history);
    m_desktop = std::make_unique<FakeDesktop>();
    m_window = std::make_unique<MainWindow>(*m_desktop);
    // The batch writes its result file into the temporary folder. Opening that file is recorded by
    // the fake desktop, and some tests clear that record before checking what was opened.
    m_window->setOutputDirectory(m_dir.path());
    m_recorder = std::make_unique<HistoryRecorder>(m_window->engine(), u"mirelo"_s);
    QVERIFY(m_recorder->useHistory(history));
    // The recorder learns of each batch through the main window's batchStarting signal, before the
    // engine runs it.
    connect(m_window.get(), &MainWindow::batchStarting, m_recorder.get(), &HistoryRecorder::expectBatch);
    m_results = std::make_unique<ResultsWindow>(m_window->engine(), *m_recorder, *m_desktop);
    // The window lists runs from the same file the recorder writes, and is attached to the main
    // window before either is shown.
    m_results->setHistoryPath(history);
    m_results->attachTo(m_window.get());
    m_notice = std::make_unique<BatchNotice>(m_window->engine(), *m_recorder, *m_desktop);
    m_window->show();
    // The main window must be active before keys and clicks are sent to it.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void TestResultsWindow::cleanup()
{
    // The reverse of the order in init: the notice and the results window go before the recorder
    // and desktop they were built from, and the recorder before the window that owns its engine.
    m_notice.reset();
    m_results.reset();
    m_recorder.reset();
    m_window.reset();
    m_desktop.reset();
}

void TestResultsWindow::rowsAppearInListOrderDuringTheBatch()
{
    // A held route keeps /b unanswered until release is called, so the batch stays running in
    // between.
    Route held;
    held.body = page("tb");
    held.held = true;
    m_server.setRoute(u"/b"_s, held);
    const QString a = servePage(u"/a"_s, "ta");
    const QString b = address(u"/b"_s);
    const QString c = servePage(u"/c"_s, "tc");
    QVERIFY(!m_results->isVisible());

    // A blank line keeps its place in the numbers.
    startBatch({a, QString(), b, c});
    QTRY_VERIFY(m_results->isVisible());
    // a is in while b is held; c, though fetched ahead, waits for b.
    QTRY_COMPARE(column(ResultsModel::Address), QStringList{a});
    QTest::qWait(ResultsModel::FlushDelayMs * 3);
    QCOMPARE(column(ResultsModel::Address), QStringList{a});
    // Mid-batch, the summary counts only the one row shown so far.
    QCOMPARE(summary(), u"共1个网址，0个有问题：新 1"_s);
    QVERIFY(m_window->engine().isRunning());

    m_server.release(u"/b"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->engine().isRunning(), 10000);
    QTRY_COMPARE(column(ResultsModel::Address), (QStringList{a, b, c}));
    // The blank second line took number 2, so b and c are numbered 3 and 4.
    QCOMPARE(column(ResultsModel::Number), (QStringList{u"1"_s, u"3"_s, u"4"_s}));
    QCOMPARE(column(ResultsModel::Status), (QStringList{u"200"_s, u"200"_s, u"200"_s}));
    QCOMPARE(column(ResultsModel::Title), (QStringList{u"ta"_s, u"tb"_s, u"tc"_s}));
    QCOMPARE(column(ResultsModel::Keywords), (QStringList{u"  k1"_s, u"  k1"_s, u"  k1"_s}));
    // The first batch of a history: every address new, which marks nothing.
    QCOMPARE(column(ResultsModel::Problems), (QStringList{u"新"_s, u"新"_s, u"新"_s}));
    QCOMPARE(summary(), u"共3个网址，0个有问题：新 3"_s);
}

void TestResultsWindow::problemsSummedFilteredSearchedSorted()
{
    // The watch word is matched without regard to case, so the title "casino night" counts.
    m_recorder->setWatchWords({u"Casino"_s});
    const QString ok = servePage(u"/ok"_s, "fine");
    const QString missing = address(u"/missing"_s);
    // Nothing listens on this port, so this fetch fails and the row shows a reason instead of a
    // status code.
    const QString dead = u"http://127.0.0.1:%1/"_s.arg(test::closedPort());
    const QString odd = servePage(u"/odd"_s, "casino night");
    // This page has keywords but no title and no description.
    m_server.setPage(u"/untitled"_s, "<html><head><meta name=\"keywords\" content=\"k\"></head></html>");
    const QString untitled = address(u"/untitled"_s);
    runBatch({ok, missing, dead, odd, untitled});
    QTRY_COMPARE(table()->model()->rowCount(), 5);

    // Counted as mirelo-batch counts them: a page without a title is a
    // problem site.
    const QString counts = u"共5个网址，4个有问题：关注词 1，打不开 1，HTTP错误 1，无标题 2，无关键词 1，无描述 2，新 5"_s;
    QCOMPARE(summary(), counts);
    // The recorder's own tally gives the same counts with English keys, in the same order as the
    // Chinese summary.
    QCOMPARE(summaryLine(m_recorder->tally()),
             u"5 addresses, 4 with problems: watch_word 1, failed 1, http_error 1, no_title 2, no_keywords 1, "
             u"no_description 2, new 5"_s);
    QCOMPARE(cell(1, ResultsModel::Status), u"404"_s);
    QVERIFY(!cell(2, ResultsModel::Status).isEmpty()); // the failure's reason
    QCOMPARE(cell(2, ResultsModel::Title), u"超时"_s);
    QCOMPARE(column(ResultsModel::Problems),
             (QStringList{u"新"_s, u"HTTP错误 无标题 无关键词 无描述"_s, u"打不开"_s,
                          u"关注词"_s, u"无标题 无描述"_s}));

    // Only the problems, the most severe first.
    QTest::mouseClick(results<QCheckBox>("problemsOnly"), Qt::LeftButton);
    QCOMPARE(column(ResultsModel::Address), (QStringList{odd, dead, missing, untitled}));
    // Search ignores case and combines with the problems-only filter, so "CASINO" leaves the one
    // row whose title holds it.
    QTest::keyClicks(results<QLineEdit>("search"), u"CASINO"_s);
    QCOMPARE(column(ResultsModel::Address), QStringList{odd});
    QTest::mouseClick(results<QCheckBox>("problemsOnly"), Qt::LeftButton);
    results<QLineEdit>("search")->clear();
    // With both filters off, the rows return to list order.
    QCOMPARE(column(ResultsModel::Address), (QStringList{ok, missing, dead, odd, untitled}));
    // The summary counts the whole batch, whatever is shown.
    QCOMPARE(summary(), counts);

    // A click on a count shows only its rows, until 显示全部.
    auto *line = results<QLabel>("summary");
    // Each count is a link whose href is its problem key. Activating one filters the table to that
    // key, removes that count's link and appends a link to show all; activating an empty link
    // restores every row.
    QVERIFY(line->text().contains(u"href=\"no_title\""_s));
    emit line->linkActivated(u"no_title"_s);
    QCOMPARE(column(ResultsModel::Address), (QStringList{missing, untitled}));
    QVERIFY(!line->text().contains(u"href=\"no_title\""_s));
    QVERIFY(summary().endsWith(u" 显示全部"_s));
    emit line->linkActivated(QString());
    QCOMPARE(column(ResultsModel::Address), (QStringList{ok, missing, dead, odd, untitled}));
    QCOMPARE(summary(), counts);

    // A click on a column's header sorts by it; a second turns the order.
    QHeaderView *header = table()->horizontalHeader();
    // Clicks 5 px inside the section's left edge, halfway down the header, so the click hits that
    // section and not the resize handle between sections.
    const auto clickHeader = [header](int section) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(section) + 5, header->height() / 2));
    };
    clickHeader(ResultsModel::Title);
    // Ascending by title: the Latin titles come first, then the two rows without a title (shown as
    // 无), then the failed row's text.
    QCOMPARE(column(ResultsModel::Title), (QStringList{u"casino night"_s, u"fine"_s, u"无"_s, u"无"_s, u"超时"_s}));
    // The first click on Number sorts ascending; the second reverses it, giving 5 down to 1.
    clickHeader(ResultsModel::Number);
    clickHeader(ResultsModel::Number);
    QCOMPARE(column(ResultsModel::Number), (QStringList{u"5"_s, u"4"_s, u"3"_s, u"2"_s, u"1"_s}));
}

// Three batches of one list: the second breaks a page, the third mends it.
// Only the second has news to filter by and to tell the desktop.
void TestResultsWindow::newsSinceThePreviousRunFilteredAndNoticed()
{
    const QStringList list{servePage(u"/a"_s, "ta"), servePage(u"/b"_s, "tb"), servePage(u"/c"_s, "tc")};
    auto *newsOnly = results<QCheckBox>("newsOnly");
    QCOMPARE(newsOnly->text(), u"只看新情况"_s);
    runBatch(list);
    QTRY_COMPARE(table()->model()->rowCount(), 3);
    // The first batch makes every address new but tells the desktop nothing.
    QCOMPARE(m_desktop->notices, QStringList());
    // After a first batch there is no news, since every address is new rather than changed, so the
    // news filter empties the table.
    QTest::mouseClick(newsOnly, Qt::LeftButton);
    QCOMPARE(column(ResultsModel::Address), QStringList());

    Route missing;
    missing.status = 404;
    missing.body = page("gone");
    // /b now answers 404, which gives it a new problem in the second batch.
    m_server.setRoute(u"/b"_s, missing);
    runBatch(list);
    // The news filter is still on from earlier, so only b is listed. A single desktop notice
    // reports one site with a new problem.
    QTRY_COMPARE(column(ResultsModel::Address), QStringList{list[1]});
    QCOMPARE(m_desktop->notices, QStringList{u"Mirelo|1个网站有新问题。"_s});
    // This click turns the filter off, so all three rows show again.
    QTest::mouseClick(newsOnly, Qt::LeftButton);
    QCOMPARE(column(ResultsModel::Address), list);

    // Back up: news for the filter, but no new problem to tell.
    servePage(u"/b"_s, "tb");
    runBatch(list);
    QTRY_COMPARE(table()->model()->rowCount(), 3);
    // Recovery counts as news for the filter but adds no desktop notice, so the count stays at
    // one.
    QCOMPARE(m_desktop->notices.size(), 1);
    QTest::mouseClick(newsOnly, Qt::LeftButton);
    QCOMPARE(column(ResultsModel::Address), QStringList{list[1]});
}

void TestResultsWindow::detailsShowWhatChanged()
{
    // The two runs differ in one word of the title.
    m_server.setPage(u"/p"_s, page("home - old site"));
    const QString p = address(u"/p"_s);
    runBatch({p});
    m_server.setPage(u"/p"_s, page("home - new site"));
    runBatch({p});
    // The Changed column names the field that changed, and the summary counts a change as a
    // problem.
    QTRY_COMPARE(column(ResultsModel::Changed), QStringList{u"标题"_s});
    QCOMPARE(summary(), u"共1个网址，1个有问题：有变化 1"_s);

    // Selecting a row fills the details browser with that row's old and new values.
    table()->selectRow(0);
    auto *details = results<QTextBrowser>("details");
    const QString text = details->toPlainText();
    QVERIFY2(text.contains(u"home - old site"_s), qPrintable(text));
    QVERIFY2(text.contains(u"home - new site"_s), qPrintable(text));
    // The words that changed are marked, in both, and nothing else.
    const QString html = details->toHtml();
    // Exactly two spans are highlighted, "old" and "new"; the shared words around them stay plain.
    QCOMPARE(html.count(u"background-color:#ffd27f"_s), 2);
    QVERIFY2(html.contains(u"#ffd27f;\">old</span>"_s), qPrintable(html));
    QVERIFY2(html.contains(u"#ffd27f;\">new</span>"_s), qPrintable(html));
}

// The details of a row: where it ended and by which answers, why it
// failed, and the watch word it holds, marked where it stands.
void TestResultsWindow::detailsShowTheEvidence()
{
    // The recorder flags watch words as problems, and the results window marks them in the
    // details, so the word is given to both.
    m_recorder->setWatchWords({u"Casino"_s});
    m_results->setWatchWords({u"Casino"_s});
    const QString target = servePage(u"/target"_s, "big casino night");
    Route moved;
    moved.status = 301;
    moved.headers = {{"Location", "/target"}};
    // /moved answers 301 to /target, so row 0 follows one redirect before its 200.
    m_server.setRoute(u"/moved"_s, moved);
    const QString dead = u"http://127.0.0.1:%1/"_s.arg(test::closedPort());
    runBatch({address(u"/moved"_s), dead});
    QTRY_COMPARE(table()->model()->rowCount(), 2);
    // The failed row has no final URL.
    QCOMPARE(column(ResultsModel::FinalUrl), (QStringList{target, QString()}));

    auto *details = results<QTextBrowser>("details");
    table()->selectRow(0);
    QString text = details->toPlainText();
    // Either separator is accepted, so the check holds whether the label and its value come out on
    // one line or on two.
    QVERIFY2(text.contains(u"状态\t200"_s) || text.contains(u"状态\n200"_s), qPrintable(text));
    QVERIFY2(text.contains(u"最终网址\t"_s + target) || text.contains(u"最终网址\n"_s + target), qPrintable(text));
    // The chain of answers is listed in order: the 301 with its address, then the 200 with the
    // target's address.
    QVERIFY2(text.contains(u"301 "_s + address(u"/moved"_s)), qPrintable(text));
    QVERIFY2(text.contains(u"→ 200 "_s + target), qPrintable(text));
    QVERIFY2(text.contains(u"关注词“Casino”在标题"_s), qPrintable(text));
    const QString html = details->toHtml();
    // The watch word is marked in the title in #ff9f9f, which differs from the #ffd27f used for
    // changed words, and is found despite its lower case.
    QVERIFY2(html.contains(u"big <span style=\" background-color:#ff9f9f;\">casino</span> night"_s), qPrintable(html));

    // A failure says why in Chinese, in the table and in the details,
    // which keep the fetch's own words too.
    QCOMPARE(cell(1, ResultsModel::Status), u"连接被拒绝"_s);
    table()->selectRow(1);
    text = details->toPlainText();
    QVERIFY2(text.contains(u"打不开：连接被拒绝（"_s), qPrintable(text));
    // A failed row shows neither a final URL nor a watch-word line.
    QVERIFY(!text.contains(u"最终网址"_s));
    QVERIFY(!text.contains(u"关注词“"_s));
}

// Title and address get the room, status and time little; the user's
// widths come back in the next window.
void TestResultsWindow::columnWidthsFavourTextAndAreKept()
{
    // These checks run on the default widths, before the window is ever shown: Title and Address
    // are each at least three times Status and Time.
    QHeaderView *header = table()->horizontalHeader();
    for (const int narrow : {int(ResultsModel::Status), int(ResultsModel::Time)}) {
        QVERIFY(header->sectionSize(ResultsModel::Title) >= 3 * header->sectionSize(narrow));
        QVERIFY(header->sectionSize(ResultsModel::Address) >= 3 * header->sectionSize(narrow));
    }
    // Even in a window 1600 px wide, Time stays under 100 px, so the extra width goes elsewhere.
    m_results->resize(1600, 620);
    m_results->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_results.get()));
    QVERIFY(header->sectionSize(ResultsModel::Time) < 100);
    // The user's width is set and the window hidden. A new ResultsWindow then opens with Title at
    // 333, so the width outlives the window that set it.
    header->resizeSection(ResultsModel::Title, 333);
    m_results->hide();
    m_results = std::make_unique<ResultsWindow>(m_window->engine(), *m_recorder, *m_desktop);
    QCOMPARE(table()->horizontalHeader()->sectionSize(ResultsModel::Title), 333);
}

void TestResultsWindow::doubleClickOpensTheAddress()
{
    m_server.setPage(u"/p"_s, page("t"));
    const QString typed = u"127.0.0.1:%1/p"_s.arg(m_server.serverPort());
    runBatch({typed});
    QTRY_COMPARE(table()->model()->rowCount(), 1);
    // The batch's own result file was recorded as opened; clearing the record leaves only what the
    // double click opens.
    m_desktop->opened.clear(); // the result file

    QWidget *viewport = table()->viewport();
    const QPoint cellCentre = table()->visualRect(table()->model()->index(0, ResultsModel::Title)).center();
    // As the system sends a double click: a click, then the second press.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, cellCentre);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, cellCentre);
    QCOMPARE(m_desktop->opened, QList<QUrl>{QUrl(u"http://"_s + typed)});
    // The one message so far is the one from the batch's end, so a successful open adds none.
    QVERIFY(m_desktop->messages.size() == 1); // the batch's end only

    // With opening refused by the fake desktop, the window shows a message naming the full
    // address.
    m_desktop->canOpen = false;
    QTest::mouseClick(viewport, Qt::LeftButton, {}, cellCentre);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, cellCentre);
    QCOMPARE(m_desktop->messages.last(), u"无法打开网址：http://"_s + typed);
}

void TestResultsWindow::copiesSelectedRows()
{
    // The copy puts an apostrophe before this title, which begins with "=".
    const QString a = servePage(u"/a"_s, "=hyperlink(\"x\")");
    const QString b = servePage(u"/b"_s, "b");
    const QString c = servePage(u"/c"_s, "c");
    runBatch({a, b, c});
    QTRY_COMPARE(table()->model()->rowCount(), 3);
    // Clearing first ensures the text checked below comes from this copy.
    QApplication::clipboard()->clear();

    // The window must be active for the Ctrl+C key event to reach the table.
    m_results->showResults();
    QVERIFY(QTest::qWaitForWindowActive(m_results.get()));
    table()->setFocus();
    table()->selectRow(0);
    // Ctrl+click adds the third row to the selection, so rows 1 and 3 are selected and row 2 is
    // not.
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      table()->visualRect(table()->model()->index(2, 1)).center());
    QTest::keyClick(table(), Qt::Key_C, Qt::ControlModifier);

    // Every copied row ends in a line break, so two rows split into three parts, the last one
    // empty.
    const QStringList lines = QApplication::clipboard()->text().split(u'\n');
    QCOMPARE(lines.size(), 3); // two rows, each ended by a line break
    QCOMPARE(lines[0].section(u'\t', 0, 7), u"1\t%1\t%1\t200\t'=hyperlink(\"x\")\t  k1\t  d1\t新"_s.arg(a));
    QCOMPARE(lines[1].section(u'\t', 0, 7), u"3\t%1\t%1\t200\tc\t  k1\t  d1\t新"_s.arg(c));
    // Every column is copied, so a row holds ColumnCount minus one tabs.
    QCOMPARE(lines[1].count(u'\t'), ResultsModel::ColumnCount - 1);
    QCOMPARE(lines[2], QString());
}

void TestResultsWindow::exportsThroughTheSaveSeam_data()
{
    // chosen is the name the fake save dialog returns; empty means the dialog was cancelled.
    // written is the file expected in the export folder, and start is its first bytes.
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written"); // empty: nothing
    QTest::addColumn<QByteArray>("start");
    // CSV starts with a UTF-8 byte order mark and a Chinese header. XLSX is a zip archive, so it
    // starts with "PK".
    QTest::newRow("csv") << u"out.csv"_s << u"out.csv"_s << u"\uFEFF网址,问题,状态"_s.toUtf8();
    QTest::newRow("xlsx") << u"out.xlsx"_s << u"out.xlsx"_s << QByteArray("PK");
    // A name without a known suffix is saved as .xlsx.
    QTest::newRow("no known suffix: xlsx") << u"out"_s << u"out.xlsx"_s << QByteArray("PK");
    QTest::newRow("cancelled") << QString() << QString() << QByteArray();
}

void TestResultsWindow::exportsThroughTheSaveSeam()
{
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    QFETCH(QByteArray, start);
    const QString a = servePage(u"/a"_s, "ta");
    const QString dead = u"http://127.0.0.1:%1/"_s.arg(test::closedPort());
    runBatch({a, dead});
    QTRY_COMPARE(table()->model()->rowCount(), 2);
    QDir out(m_dir.filePath(u"export"_s));
    out.removeRecursively();
    QVERIFY(out.mkpath(u"."_s));
    // Queues the answer the fake save dialog will give. With none queued, the dialog acts as
    // cancelled.
    if (!chosen.isEmpty())
        m_desktop->saveNames << out.filePath(chosen);
    // Comparing the message count afterwards shows that neither saving nor cancelling shows a
    // message.
    const qsizetype messages = m_desktop->messages.size();

    QTest::mouseClick(results<QPushButton>("export"), Qt::LeftButton);
    // The suggested name is the same default .xlsx name in every data row.
    QCOMPARE(m_desktop->suggestedNames, QStringList{u"查询结果.xlsx"_s});
    QCOMPARE(m_desktop->messages.size(), messages);
    // The folder was emptied first, so it holds only the exported file, or nothing when the dialog
    // was cancelled.
    QCOMPARE(out.entryList(QDir::Files), written.isEmpty() ? QStringList() : QStringList{written});
    if (written.isEmpty())
        return;
    const QByteArray file = test::readAll(out.filePath(written));
    QVERIFY(file.startsWith(start));
    if (written.endsWith(u".csv"_s)) {
        const QList<QByteArray> lines = file.split('\n');
        // A header, two rows and the empty part after the last line break.
        QCOMPARE(lines.size(), 4);
        // The address, its problems and status lead; the page's fields follow.
        QVERIFY2(lines[1].startsWith(QByteArray(a.toUtf8() + u",新,200,"_s.toUtf8())), lines[1].constData());
        QVERIFY2(lines[1].contains(",ta,  k1,  d1,"), lines[1].constData());
        // The failed row joins its two problems with "、", leaves the status empty and repeats the
        // failure text in later fields.
        QVERIFY2(lines[2].startsWith(QByteArray(dead.toUtf8() + u",打不开、新,,"_s.toUtf8())), lines[2].constData());
        QVERIFY2(lines[2].contains(u",超时,超时,超时,"_s.toUtf8()), lines[2].constData());
    }
}

void TestResultsWindow::earlierRunOpensInTheSameView()
{
    const QString a = servePage(u"/a"_s, "ta");
    // b's title changes between the first and second runs, which gives the second run something to
    // compare.
    const QString b = servePage(u"/b"_s, "tb one");
    const QString c = servePage(u"/c"_s, "tc");
    runBatch({a, b});
    servePage(u"/b"_s, "tb two");
    runBatch({b, c});
    runBatch({c});
    QTRY_COMPARE(column(ResultsModel::Address), QStringList{c});

    auto *runs = results<QComboBox>("runs");
    // The list has four entries: the current batch, then the three runs in the history, newest
    // first.
    QCOMPARE(runs->count(), 4); // this batch, then the three in the history, latest first
    // The entry text shows the program name "mirelo", which the recorder was given in init.
    QVERIFY(runs->itemText(1).contains(u"all  mirelo  (完成)"_s));
    // Index 3 is the oldest run. Opening it replaces the rows, numbers, summary and details with
    // what the history holds for that run.
    runs->setCurrentIndex(3);
    QCOMPARE(column(ResultsModel::Address), (QStringList{a, b}));
    QCOMPARE(column(ResultsModel::Title), (QStringList{u"ta"_s, u"tb one"_s}));
    QCOMPARE(column(ResultsModel::Number), (QStringList{u"1"_s, u"2"_s}));
    QCOMPARE(summary(), u"共2个网址，0个有问题：新 2"_s);
    table()->selectRow(1);
    auto *details = results<QTextBrowser>("details");
    QVERIFY(details->toPlainText().contains(u"tb one"_s));

    // The run between: each row beside the record it was compared with.
    runs->setCurrentIndex(2);
    QCOMPARE(column(ResultsModel::Address), (QStringList{b, c}));
    QCOMPARE(column(ResultsModel::Changed), (QStringList{u"标题"_s, QString()}));
    table()->selectRow(0);
    const QString html = details->toHtml();
    // Only "one" and "two" are marked, once each.
    QCOMPARE(html.count(u"background-color:#ffd27f"_s), 2);
    QVERIFY2(html.contains(u"#ffd27f;\">one</span>"_s), qPrintable(html));
    QVERIFY2(html.contains(u"#ffd27f;\">two</span>"_s), qPrintable(html));
    table()->selectRow(1); // new then: nothing before it
    // c had no earlier record, so a dash stands where the old title would be.
    QVERIFY2(details->toPlainText().contains(u"标题\n—\ntc"_s), qPrintable(details->toPlainText()));

    // Index 0 returns to the current batch, which holds only c.
    runs->setCurrentIndex(0);
    QCOMPARE(column(ResultsModel::Address), QStringList{c});

    // The next batch shows itself, whatever run was open.
    runs->setCurrentIndex(1);
    runBatch({b});
    QCOMPARE(runs->currentIndex(), 0);
    QTRY_COMPARE(column(ResultsModel::Address), QStringList{b});
    QCOMPARE(runs->count(), 5);
}

// The latest runs first, a page at a time: the last entry lists the next
// page and opens the latest of it; a batch's end keeps what is listed.
void TestResultsWindow::runsListedAPageAtATime()
{
    const QString history = m_dir.filePath(u"history.sqlite"_s);
    {
        HistoryStore other;
        QVERIFY2(other.open(history), qPrintable(other.errorString()));
        const QDateTime morning(QDate(2026, 12, 1), QTime(8, 0), Qt::UTC);
        for (int i = 0; i < 250; ++i) {
            const qint64 run = other.beginRun(u"title"_s, u"mirelo-batch"_s, morning.addSecs(i * 60));
            // A run left without rows is pruned at the next batch's end.
            HistoryEntry row;
            row.run = run;
            row.position = 1;
            row.address = u"site.example"_s;
            row.status = 200;
            row.when = morning.addSecs(i * 60 + 10);
            QVERIFY(other.writeEntries({row}));
            QVERIFY(other.endRun(run, u"finished"_s, morning.addSecs(i * 60 + 30)));
        }
    }
    m_results->setHistoryPath(history);
    auto *runs = results<QComboBox>("runs");
    // One entry for this batch, then the latest 200 runs (ids 250 down to 51), then an entry for
    // more runs. Item data holds each run's id.
    QCOMPARE(runs->count(), 202); // this batch, 200 runs, more
    QCOMPARE(runs->itemData(1).toLongLong(), 250);
    QCOMPARE(runs->itemData(200).toLongLong(), 51);
    QCOMPARE(runs->itemText(201), u"更多…"_s);

    // Choosing the more entry lists the last 50 runs (ids 50 to 1) and drops the more entry, which
    // gives 1 + 250 = 251 entries. Index 201 stays current and now holds run 50, the latest of the
    // new page.
    runs->setCurrentIndex(201);
    QCOMPARE(runs->count(), 251); // all of them: no more
    QCOMPARE(runs->currentIndex(), 201);
    QCOMPARE(runs->itemData(201).toLongLong(), 50);
    QCOMPARE(runs->itemData(250).toLongLong(), 1);

    // The batch's end puts run 251 at the top and keeps all 250 earlier runs listed.
    runBatch({servePage(u"/a"_s, "ta")});
    QCOMPARE(runs->count(), 252);
    QCOMPARE(runs->itemData(1).toLongLong(), 251);
    QCOMPARE(runs->itemData(251).toLongLong(), 1);
}

// mirelo-batch writes the same history, and goes on writing while the
// window lists the runs and opens its run: the window waits for none of it.
void TestResultsWindow::runsListedWhileAnotherProgramWrites()
{
    const QString a = servePage(u"/a"_s, "ta");
    runBatch({a});
    QTRY_COMPARE(column(ResultsModel::Address), QStringList{a});
    const QString history = m_dir.filePath(u"history.sqlite"_s);
    {
        HistoryStore other;
        QVERIFY2(other.open(history), qPrintable(other.errorString()));
        const QDateTime morning(QDate(2026, 12, 1), QTime(8, 0), Qt::UTC);
        // Another writer adds a finished run with two rows, one of them failed.
        const qint64 run = other.beginRun(u"all"_s, u"mirelo-batch"_s, morning);
        HistoryEntry up;
        up.run = run;
        up.position = 1;
        up.address = u"up.example"_s;
        up.title = u"up"_s;
        up.when = morning;
        HistoryEntry down = up;
        down.position = 2;
        down.address = u"down.example"_s;
        down.error = u"Connection refused"_s;
        down.problems = {u"failed"_s};
        QVERIFY(other.writeEntries({up, down}));
        QVERIFY(other.endRun(run, u"finished"_s, morning.addSecs(3)));
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"writer"_s);
    db.setDatabaseName(history);
    QVERIFY(db.open());
    // BEGIN IMMEDIATE takes the write lock, and the uncommitted insert keeps it held while the
    // window reads.
    QVERIFY(QSqlQuery(db).exec(u"BEGIN IMMEDIATE"_s));
    QVERIFY(QSqlQuery(db).exec(u"INSERT INTO runs (started, command, program) VALUES ('x', 'all', 'mirelo-batch')"_s));

    // Hiding and showing again makes the window list the runs, and the timer covers that listing
    // and the opening of a run.
    m_results->hide();
    QElapsedTimer timer;
    timer.start();
    m_results->showResults();
    auto *runs = results<QComboBox>("runs");
    // The uncommitted run is not listed, so there are three entries.
    QCOMPARE(runs->count(), 3); // this batch, then both in the history, latest first
    QVERIFY2(runs->itemText(1).contains(u"all  mirelo-batch  (完成)  2个网址，1个有问题"_s),
             qPrintable(runs->itemText(1)));
    QVERIFY2(runs->itemText(2).contains(u"1个网址，0个有问题"_s), qPrintable(runs->itemText(2)));
    runs->setCurrentIndex(1);
    QCOMPARE(column(ResultsModel::Address), (QStringList{u"up.example"_s, u"down.example"_s}));
    // A wait for the lock would last the writers' 10 s.
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));

    // The rollback frees the lock. The handle is reset before removeDatabase because Qt warns
    // about, and keeps, a connection whose QSqlDatabase is still alive.
    QVERIFY(QSqlQuery(db).exec(u"ROLLBACK"_s));
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(u"writer"_s);
}

void TestResultsWindow::closingKeepsTheBatchAndItComesBack()
{
    Route held;
    held.body = page("t");
    held.held = true;
    m_server.setRoute(u"/held"_s, held);
    startBatch({address(u"/held"_s)});
    QTRY_VERIFY(m_results->isVisible());

    // Closing the window does not stop the batch.
    m_results->close();
    QVERIFY(m_window->engine().isRunning());
    m_server.release(u"/held"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->engine().isRunning(), 10000);
    QCOMPARE(m_window->engine().lastOutcome(), BatchOutcome::Finished);
    // The window stays hidden when the batch ends, but its rows are still filled.
    QVERIFY(!m_results->isVisible());
    QCOMPARE(column(ResultsModel::Title), QStringList{u"t"_s});

    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // Ctrl+R in the main window shows the results window again.
    QTest::keyClick(m_window.get(), Qt::Key_R, Qt::ControlModifier);
    QTRY_VERIFY(m_results->isVisible());

    // After the window is closed, the next batch opens it again.
    m_results->close();
    m_server.setPage(u"/p"_s, page("p"));
    runBatch({address(u"/p"_s)});
    QVERIFY(m_results->isVisible());
}

void TestResultsWindow::refusedBatchOpensNothing()
{
    // A list of only spaces is refused with a message, and the results window does not open.
    startBatch({u"   "_s});
    QCOMPARE(m_desktop->messages, QStringList{u"请输入要查询的URL"_s});
    QVERIFY(!m_results->isVisible());
}

void TestResultsWindow::placedBesideTheMainWindow_data()
{
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("placed");
    const QRect wide(0, 0, 1920, 1040);
    // The window goes to the right of the main window with an 8 px gap: 100 + 487 + 8 = 595, level
    // with the main window's top.
    QTest::newRow("room on the right") << QRect(100, 100, 487, 297) << wide << QRect(595, 100, 1000, 620);
    // No room on the right, so the window goes on the left. Its right edge, 392 + 1000 - 1 = 1391,
    // leaves the same 8 px before x = 1400.
    QTest::newRow("at the right edge: on the left") << QRect(1400, 100, 487, 297) << wide << QRect(392, 100, 1000, 620);
    // The top is raised to 1040 - 620 = 420, so the window ends at the screen's bottom.
    QTest::newRow("low on the screen: kept on it") << QRect(100, 900, 487, 140) << wide << QRect(595, 420, 1000, 620);
    // Below the main window is chosen: y = 297 + 8 = 305, full width, with the height cut to 600 -
    // 305 = 295.
    QTest::newRow("small screen: the side with the most room, cut down")
        << QRect(0, 0, 487, 297) << QRect(0, 0, 800, 600) << QRect(0, 305, 800, 295);
    // The placement uses the second screen's own coordinates: 2000 + 487 + 8 = 2495.
    QTest::newRow("second screen") << QRect(2000, 50, 487, 297) << QRect(1920, 0, 1920, 1080)
                                   << QRect(2495, 50, 1000, 620);
}

void TestResultsWindow::placedBesideTheMainWindow()
{
    QFETCH(QRect, main);
    QFETCH(QRect, screen);
    QFETCH(QRect, placed);
    // Asks for the window's size of 1000 × 620. Every case must miss the main window and lie
    // wholly on the screen.
    const QRect spot = placeBeside(main, screen, QSize(1000, 620));
    QCOMPARE(spot, placed);
    QVERIFY(!spot.intersects(main));
    QVERIFY(screen.contains(spot));
}

// The window of a batch never covers the main window's stop button; where
// the user moves it, it opens the next time.
void TestResultsWindow::opensBesideTheMainWindowAndKeepsItsPlace()
{
    runBatch({servePage(u"/a"_s, "ta")});
    QTRY_VERIFY(m_results->isVisible());
    // The opened window does not overlap the main window, so the main window's stop button stays
    // reachable.
    QVERIFY(!m_results->frameGeometry().intersects(m_window->frameGeometry()));
    QVERIFY(!m_window->isHidden());

    // Moves the window below the main window. The geometry is read back after setting it, and a
    // new attached window must open there.
    const QRect away(m_window->frameGeometry().left(), m_window->frameGeometry().bottom() + 20, 300, 200);
    m_results->setGeometry(away);
    const QRect where = m_results->geometry();
    m_results->close();
    m_results = std::make_unique<ResultsWindow>(m_window->engine(), *m_recorder, *m_desktop);
    m_results->attachTo(m_window.get());
    m_results->showResults();
    QCOMPARE(m_results->geometry(), where);
}

// A page that never answers: 停止 in the results window ends the batch at
// once, the entry it waited for stays in the list unqueried, and Escape
// stops nothing.
void TestResultsWindow::stopsAtOnceWhileAPageHangs()
{
    Route held;
    held.body = page("tb");
    held.held = true;
    m_server.setRoute(u"/b"_s, held);
    const QString a = servePage(u"/a"_s, "ta");
    const QString b = address(u"/b"_s);
    const QString c = servePage(u"/c"_s, "tc");
    startBatch({a, b, c});
    // The progress reads 2 / 3 while b hangs; only a's row is in the table.
    QTRY_COMPARE(results<QLabel>("progress")->text(), u"2 / 3"_s);
    QTRY_COMPARE(column(ResultsModel::Address), QStringList{a});
    auto *stop = results<QPushButton>("stop");
    QVERIFY(stop->isEnabled());

    m_results->showResults();
    QVERIFY(QTest::qWaitForWindowActive(m_results.get()));
    // Escape in the results window must not stop the batch; 50 ms later it is still running.
    QTest::keyClick(m_results.get(), Qt::Key_Escape);
    QTest::qWait(50);
    QVERIFY(m_window->engine().isRunning());

    QElapsedTimer clock;
    clock.start();
    // 停止 ends the batch within a second even though b never answers.
    QTest::mouseClick(stop, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->engine().isRunning(), 1000);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(m_window->engine().lastOutcome(), BatchOutcome::Stopped);
    // b and c were not queried, so the main window's list is rewritten to them, joined by CRLF.
    // The table keeps only a.
    QCOMPARE(m_window->engine().unqueriedEntries(), (QStringList{b, c}));
    QTRY_COMPARE(m_window->listText(), b + u"\r\n"_s + c);
    QCOMPARE(column(ResultsModel::Address), QStringList{a});
    QVERIFY(!stop->isEnabled());
    // Releasing the held request stops it from hanging into the next test.
    m_server.release(u"/b"_s);
}

void TestResultsWindow::keyboardPaths()
{
    const QString a = servePage(u"/a"_s, "ta");
    const QString b = servePage(u"/b"_s, "tb");
    runBatch({a, b});
    QTRY_COMPARE(table()->model()->rowCount(), 2);
    m_desktop->opened.clear(); // the result file
    m_results->showResults();
    QVERIFY(QTest::qWaitForWindowActive(m_results.get()));
    auto *details = results<QTextBrowser>("details");

    // Ctrl+F: the search box, from anywhere in the window.
    table()->setFocus();
    // Ctrl+F moves focus from the table to the search box.
    QTest::keyClick(table(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(results<QLineEdit>("search")->hasFocus());

    // Enter on a row: its details; Ctrl+Enter: its address, through the desktop.
    table()->setFocus();
    table()->selectRow(1);
    // Return shows the selected row's details and moves focus to them.
    QTest::keyClick(table(), Qt::Key_Return);
    QVERIFY(details->hasFocus());
    QVERIFY(details->toPlainText().contains(b));
    table()->setFocus();
    // Ctrl+Return opens the row's address through the fake desktop.
    QTest::keyClick(table(), Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(m_desktop->opened, QList<QUrl>{QUrl(b)});

    // Tab leaves the table.
    table()->setFocus();
    // Tab moves focus out of the table rather than to another cell, and the current row stays 1.
    QTest::keyClick(table(), Qt::Key_Tab);
    QVERIFY(!table()->hasFocus());
    QCOMPARE(table()->currentIndex().row(), 1);
}

// QTEST_MAIN supplies main with a QApplication. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_MAIN(TestResultsWindow)
#include "test_resultswindow.moc"
