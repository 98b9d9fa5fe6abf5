#include "mainwindow.h"

#include "batchtext.h"
#include "desktop.h"
#include "listbox.h"
#include "localsites.h"
#include "pictures.h"
#include "windowtexts.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>

namespace mirelo {

namespace {

const QColor WindowColor(224, 238, 238);
const QColor ControlColor(220, 223, 239);
const QColor StatusTextColor(0, 0, 192);
// While a batch runs, the window paints at most this often: each paint lays
// out the list's visible lines anew, and at 50 a second that cost more than
// the batch's own work.
constexpr int BatchPaintIntervalMs = 100;

// Twips to pixels at 96 dpi. The edges are rounded, not the sizes, so that
// controls laid edge to edge stay edge to edge.
QRect fromTwips(int left, int top, int width, int height)
{
    const auto pixels = [](int twips) { return qRound(twips / 15.0); };
    return QRect(QPoint(pixels(left), pixels(top)),
                 QPoint(pixels(left + width) - 1, pixels(top + height) - 1));
}

void setOpaqueBackground(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(widget->backgroundRole(), color); // Button for check boxes
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

template<typename Widget>
Widget *placed(QWidget *window, const char *name, const QRect &geometry)
{
    auto *widget = new Widget(window);
    widget->setObjectName(QLatin1StringView(name));
    widget->setGeometry(geometry);
    return widget;
}

QPushButton *button(QWidget *window, const char *name, const QString &caption, const QRect &geometry)
{
    auto *widget = placed<QPushButton>(window, name, geometry);
    widget->setText(caption);
    widget->setAutoDefault(true); // Enter presses the focused button, as Space does
    return widget;
}

QLabel *label(QWidget *window, const char *name, const QString &caption, const QRect &geometry)
{
    auto *widget = placed<QLabel>(window, name, geometry);
    widget->setTextFormat(Qt::PlainText);
    widget->setText(caption);
    return widget;
}

} // namespace

MainWindow::MainWindow(Desktop &desktop, QWidget *parent)
    : QWidget(parent)
    , m_desktop(desktop)
{
    setObjectName(QStringLiteral("GetTitle"));
    setWindowTitle(QStringLiteral("Mirelov2.0 - ") + vendorHost());
    setWindowIcon(boltIcon());
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, WindowColor);
    setPalette(palette);

    createControls();
    arrangeTabOrder();
    connectControls();

    m_showEditsLater.setSingleShot(true);
    m_showEditsLater.setInterval(BatchPaintIntervalMs);
    connect(&m_showEditsLater, &QTimer::timeout, this, &MainWindow::showListEdits);
    m_paintLater.setSingleShot(true);
    connect(&m_paintLater, &QTimer::timeout, this, [this] {
        QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    });

    // The client area, 7305 x 4455 twips; the window manager adds the frame.
    setFixedSize(fromTwips(0, 0, 7305, 4455).size());
    Text1->setFocus();
}

MainWindow::~MainWindow() = default;

void MainWindow::createControls()
{
    Image1 = placed<QLabel>(this, "Image1", fromTwips(85, 60, 7125, 825));
    Image1->setPixmap(bannerPicture());
    Image1->setCursor(Qt::PointingHandCursor);
    Image1->installEventFilter(this);

    Label1 = label(this, "Label1", QStringLiteral(" 网页编码："), fromTwips(120, 1035, 1215, 330));
    setOpaqueBackground(Label1, ControlColor);
    QFont songti;
    songti.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun")});
    songti.setPointSizeF(10.5);
    songti.setWeight(QFont::Normal);
    Label1->setFont(songti);

    Check1 = placed<QCheckBox>(this, "Check1", fromTwips(1200, 1030, 1095, 330));
    Check1->setText(QStringLiteral("手工输入"));
    setOpaqueBackground(Check1, ControlColor);

    Char = placed<QLineEdit>(this, "Char", fromTwips(2290, 1030, 1215, 330));
    Char->setText(QStringLiteral("gb2312"));
    QPalette white = Char->palette();
    white.setColor(QPalette::Base, Qt::white);
    Char->setPalette(white);
    Char->setEnabled(false);

    Check2 = placed<QCheckBox>(this, "Check2", fromTwips(3600, 1030, 1455, 330));
    Check2->setText(QStringLiteral("生成xls"));
    setOpaqueBackground(Check2, ControlColor);

    Command1 = button(this, "Command1", QStringLiteral("获取本机域名"), fromTwips(5880, 960, 1335, 375));

    auto *listBox = placed<ListBox>(this, "Text1", fromTwips(80, 1440, 6045, 2580));
    connect(listBox, &ListBox::insertRefused, this, &MainWindow::showMessage);
    Text1 = listBox;
    Text1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Text1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Text1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Text1->setTabChangesFocus(true);
    Text1->installEventFilter(this);
    Text1->viewport()->installEventFilter(this);

    GetTitle = button(this, "GetTitle", QStringLiteral("获取标题"), fromTwips(6240, 1440, 975, 375));
    GetKey = button(this, "GetKey", QStringLiteral("关键词"), fromTwips(6240, 1920, 975, 375));
    GetDes = button(this, "GetDes", QStringLiteral("描述"), fromTwips(6240, 2400, 975, 375));
    GetAll = button(this, "GetAll", QStringLiteral("以上所有"), fromTwips(6240, 2880, 975, 375));
    StopGet = button(this, "StopGet", QStringLiteral("停止"), fromTwips(6240, 3360, 975, 375));
    help = button(this, "help", QStringLiteral("帮助"), fromTwips(6240, 3960, 975, 375));

    Label3 = label(this, "Label3", QString(), fromTwips(120, 4095, 6015, 335));
    setOpaqueBackground(Label3, ControlColor);
    QPalette blue = Label3->palette();
    blue.setColor(QPalette::WindowText, StatusTextColor);
    Label3->setPalette(blue);
    setStatus(u' ' + welcomeCaption());
}

void MainWindow::arrangeTabOrder()
{
    // help comes before StopGet, although it lies below it.
    QWidget *const order[] = {Text1, GetTitle, GetKey, GetDes, GetAll, help, StopGet, Char, Check1, Command1, Check2};
    for (std::size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void MainWindow::connectControls()
{
    connect(Text1->document(), &QTextDocument::contentsChange, this, &MainWindow::listEdited);
    connect(Check1, &QCheckBox::toggled, Char, &QLineEdit::setEnabled);
    connect(help, &QPushButton::clicked, this, &MainWindow::showHelp);
    connect(Command1, &QPushButton::clicked, this, &MainWindow::addLocalSites);

    const auto query = [this](QPushButton *button, QueryCommand command) {
        connect(button, &QPushButton::clicked, this, [this, command] { startBatch(command); });
    };
    query(GetTitle, QueryCommand::Title);
    query(GetKey, QueryCommand::Keywords);
    query(GetDes, QueryCommand::Description);
    query(GetAll, QueryCommand::All);
    connect(StopGet, &QPushButton::clicked, &m_engine, &BatchEngine::stopNow);
    connect(&m_engine, &BatchEngine::runningChanged, this, &MainWindow::setBatchRunning);

    m_engine.setTurnSettings([this] { return turnSettings(); });
    connect(&m_engine, &BatchEngine::turnStarted, this, [this](qsizetype, const QString &entry) { takeEntry(entry); });
    connect(&m_engine, &BatchEngine::turnAbandoned, this, &MainWindow::returnEntry);
    connect(&m_engine, &BatchEngine::entryWritten, this, [this] { ++m_queried; });
    connect(&m_engine, &BatchEngine::progress, this, [this](qsizetype index, qsizetype total, const QString &entry) {
        setStatus(progressCaption(total, index, entry));
    });
    connect(&m_engine, &BatchEngine::finished, this, &MainWindow::batchEnded);
    connect(&m_engine, &BatchEngine::refused, this, [this](const BatchEnd &end) { showMessage(endMessage(end)); });
}

void MainWindow::startBatch(QueryCommand command)
{
    const BatchPlan plan{listText(), command, m_outputDirectory};
    emit batchStarting(plan);
    m_engine.start(plan);
}

// The end of a batch as the window shows it: the message first, then the
// list and the status line, then the result file unless Check2 is ticked by
// now.
void MainWindow::batchEnded(const BatchEnd &end)
{
    showListEdits();
    showMessage(endMessage(end));
    if (end.outcome == BatchOutcome::Finished)
        setListText(QString());
    // After a stop, the addresses queried, not the whole list.
    if (end.outcome == BatchOutcome::Finished)
        setStatus(finalCaption(end.total, end.seconds));
    else if (end.outcome == BatchOutcome::Stopped)
        setStatus(finalCaption(m_queried, end.seconds));
    if (opensResultFile(end) && !Check2->isChecked())
        openResultFile(end.resultFile);
}

TurnSettings MainWindow::turnSettings() const
{
    return {Check1->isChecked(), Char->text(), Check2->isChecked()};
}

QString MainWindow::listText() const
{
    return m_list.text();
}

void MainWindow::setListText(const QString &text)
{
    // Only the middle that differs goes through the document, so that a
    // long list is not laid out again for a small change.
    showListEdits();
    applyEdit(differingMiddle(m_list.text(), text));
}

// An entry's turn has come and it leaves the list: the list's commas become
// line breaks, then the head rule of withoutHeadEntry() applies.
void MainWindow::takeEntry(const QString &entry)
{
    if (const std::optional<ListEdit> commas = m_list.commaConversion())
        applyLater(*commas);
    const ListEdit taken = m_list.entryTaken(entry);
    m_takenBack = {taken.position, taken.inserted.size(), m_list.text().sliced(taken.position, taken.removed)};
    applyLater(taken);
}

// A stop abandoned the entry that was taken last: it goes back where it
// stood, unless the list has changed there since.
void MainWindow::returnEntry()
{
    const ListEdit back = std::exchange(m_takenBack, {});
    const QString &list = m_list.text();
    if (back.position + back.removed > list.size())
        return;
    if (back.removed == 0 && back.inserted.isEmpty())
        return;
    applyLater(back);
}

// Makes an edit of the list at once, and of the document later, as part of
// the one part where they differ.
void MainWindow::applyLater(const ListEdit &edit)
{
    if (edit.removed == 0 && edit.inserted.isEmpty())
        return;
    if (!m_unshown) {
        m_unshown = UnshownEdits{edit.position, edit.position, 0, 0};
        m_showEditsLater.start();
    }
    UnshownEdits &unshown = *m_unshown;
    // The part grows to hold the edit; what it takes in is shown as it is.
    const QStringView text(m_list.text());
    const qsizetype from = std::min(unshown.start, edit.position);
    const qsizetype to = std::max(unshown.listEnd, edit.position + edit.removed);
    const QStringView before = text.sliced(from, unshown.start - from);
    const QStringView after = text.sliced(unshown.listEnd, to - unshown.listEnd);
    for (const QStringView taken : {before, after}) {
        unshown.shownLength += taken.size();
        unshown.shownDocumentLength += taken.size() - taken.count(u'\n'); // each CR LF is one block break
    }
    unshown.start = from;
    unshown.listEnd = to - edit.removed + edit.inserted.size();
    m_list.replace(edit.position, edit.removed, edit.inserted);
    runUrlCounter();
}

// Brings the document up to date with the list, in one edit.
void MainWindow::showListEdits()
{
    m_showEditsLater.stop();
    if (!m_unshown)
        return;
    const UnshownEdits unshown = *std::exchange(m_unshown, std::nullopt);
    const int from = documentPosition(unshown.start);
    m_showingEdits = true;
    replaceInDocument(from, from + int(unshown.shownDocumentLength),
                      m_list.text().sliced(unshown.start, unshown.listEnd - unshown.start));
    m_showingEdits = false;
}

// Makes an edit of the list through the document, which reports it back to
// listEdited() like any typed change. The document turns CR LF, and CR or
// LF alone, into line breaks; the list reads each back as CR LF.
void MainWindow::applyEdit(const ListEdit &edit)
{
    if (edit.removed == 0 && edit.inserted.isEmpty())
        return;
    replaceInDocument(documentPosition(edit.position), documentPosition(edit.position + edit.removed), edit.inserted);
}

void MainWindow::replaceInDocument(int from, int to, const QString &text)
{
    QTextDocument *document = Text1->document();
    // Text set by the program clears the undo history, as it did in the
    // original text box; a batch's edits would otherwise pile up in it.
    document->setUndoRedoEnabled(false);
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    cursor.insertText(text);
    cursor.endEditBlock();
    document->setUndoRedoEnabled(true);
}

bool MainWindow::manualCharset() const
{
    return Check1->isChecked();
}

QString MainWindow::charsetName() const
{
    return Char->text();
}

void MainWindow::setStatus(const QString &caption)
{
    Label3->setText(caption);
    // The hand over the status line while it names the vendor's site.
    if (caption.contains(u"vorda"))
        Label3->setCursor(Qt::PointingHandCursor);
    else
        Label3->unsetCursor();
}

// A configuration that cannot be read leaves the list as it is and says why.
void MainWindow::addLocalSites()
{
    const LocalSites sites = m_localSites();
    if (!sites.error.isEmpty()) {
        showMessage(QStringLiteral("无法读取本机网站配置：") + sites.error);
        return;
    }
    setListText(prependSiteNames(sites.names, listText()));
}

void MainWindow::showMessage(const QString &text)
{
    m_desktop.showMessage(this, text);
}

void MainWindow::useSettings(const SettingsRead &read)
{
    applySettings(read.settings, m_engine);
    if (!read.problems.isEmpty())
        m_desktop.showMessage(this, QStringLiteral("以下设置无法使用，已改用默认值：\n\n")
                                        + read.problems.join(QStringLiteral("\n\n")));
}

void MainWindow::openResultFile(const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (!m_desktop.openUrl(QUrl::fromLocalFile(absolute)))
        showMessage(QStringLiteral("无法打开结果文件：") + QDir::toNativeSeparators(absolute));
}

bool MainWindow::event(QEvent *event)
{
    // A batch changes the list and the status line for every entry; painting
    // every change would take longer than the batch. Paint what piled up at
    // most every BatchPaintIntervalMs instead.
    if (event->type() == QEvent::UpdateRequest && m_engine.isRunning()) {
        const qint64 sinceLast = m_lastPaint.isValid() ? m_lastPaint.elapsed() : BatchPaintIntervalMs;
        if (sinceLast < BatchPaintIntervalMs) {
            if (!m_paintLater.isActive())
                m_paintLater.start(int(BatchPaintIntervalMs - sinceLast));
            return true;
        }
        m_lastPaint.start();
        showListEdits();
    }
    return QWidget::event(event);
}

void MainWindow::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    paintBackground(painter, event->rect());
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Whatever the user does in the list box, it is done to the list as it
    // stands.
    if (m_unshown && (watched == Text1 || watched == Text1->viewport())) {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride:
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::Drop:
            showListEdits();
            break;
        default:
            break;
        }
    }
    if (watched == Image1 && event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && Image1->rect().contains(mouse->position().toPoint()))
            openVendorLink();
    } else if (watched == Text1 && event->type() == QEvent::KeyPress) {
        // Shift+Enter would break the line inside one entry: the list reads
        // only paragraph breaks as line breaks, so make it an ordinary Enter.
        auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && key->modifiers().testFlag(Qt::ShiftModifier)) {
            QKeyEvent plain(QEvent::KeyPress, key->key(), key->modifiers() & ~Qt::ShiftModifier, key->text());
            QCoreApplication::sendEvent(Text1, &plain);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::listEdited(int position, int removed, int added)
{
    QTextDocument *document = Text1->document();
    if (m_showingEdits) { // the list has them already
        m_documentLength = document->characterCount() - 1;
        return;
    }
    if (!m_unshown) {
        readListEdit(position, removed, added, 0);
        return;
    }
    // A change made while the document lags behind the list, by a program
    // rather than by typing (which shows the edits first). Before the part
    // where they differ, both read the same; after it, the list's places
    // are shifted.
    UnshownEdits &unshown = *m_unshown;
    const int shownFrom = documentPosition(unshown.start);
    if (position + removed <= shownFrom) {
        const qsizetype before = m_list.text().size();
        readListEdit(position, removed, added, 0);
        const qsizetype moved = m_list.text().size() - before;
        unshown.start += moved;
        unshown.listEnd += moved;
    } else if (position >= shownFrom + unshown.shownDocumentLength) {
        readListEdit(position, removed, added, unshown.listEnd - unshown.start - unshown.shownLength);
    } else {
        // Within the part itself: the document is all there is to go by.
        m_unshown.reset();
        m_showEditsLater.stop();
        if (rereadList())
            runUrlCounter();
    }
}

// Reads a change of the document into the list; listShift is what the list
// holds more than the document's text before the place of the change.
void MainWindow::readListEdit(int position, int removed, int added, qsizetype listShift)
{
    QTextDocument *document = Text1->document();
    const qsizetype length = document->characterCount() - 1; // without the closing separator
    // Some changes count the document's closing separator in; read those whole.
    if (position + removed > m_documentLength || m_documentLength - removed + added != length) {
        m_unshown.reset();
        m_showEditsLater.stop();
        if (rereadList())
            runUrlCounter();
        return;
    }
    m_documentLength = length;

    // Every block break before position is one CR LF of the list.
    const qsizetype start = position + document->findBlock(position).blockNumber() + listShift;
    const QString &list = m_list.text();
    qsizetype end = start;
    for (qsizetype n = 0; n < removed; ++n)
        end += isCrLfAt(list, end) ? 2 : 1;

    QTextCursor cursor(document);
    cursor.setPosition(position);
    cursor.setPosition(position + added, QTextCursor::KeepAnchor);
    QString inserted = cursor.selectedText();
    inserted.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));

    if (QStringView(list).sliced(start, end - start) == inserted)
        return; // formatting only: the text did not change
    m_list.replace(start, end - start, inserted);
    runUrlCounter();
}

bool MainWindow::rereadList()
{
    const QTextDocument *document = Text1->document();
    m_documentLength = document->characterCount() - 1;
    QString text = document->toRawText().left(m_documentLength);
    text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    if (text == m_list.text())
        return false;
    m_list.reset(text);
    return true;
}

int MainWindow::documentPosition(qsizetype listIndex) const
{
    // Each CR LF of the list is one block break of the document.
    const QStringView head = QStringView(m_list.text()).first(listIndex);
    return int(listIndex - head.count(u'\n'));
}

void MainWindow::runUrlCounter()
{
    if (m_list.isBlank())
        setStatus(welcomeCaption());
    else if (m_list.urlCount() > 0)
        setStatus(countCaption(m_list.urlCount()));
}

void MainWindow::showHelp()
{
    const auto timeout = std::chrono::duration_cast<std::chrono::seconds>(m_engine.fetchRequest().timeout);
    showMessage(helpMessage(int(timeout.count())));
}

void MainWindow::openVendorLink()
{
    // Nothing is reported when the desktop cannot open it.
    m_desktop.openUrl(QUrl(vendorHomeUrl() + QStringLiteral("?ads=70041")));
}

void MainWindow::setBatchRunning(bool running)
{
    if (running)
        m_queried = 0;
    for (QPushButton *query : {GetTitle, GetKey, GetDes, GetAll})
        query->setEnabled(!running);
}

} // namespace mirelo
