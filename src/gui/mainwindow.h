#pragma once

#include "batchengine.h"
#include "localsites.h"
#include "settingsfile.h"
#include "urllist.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace mirelo {

class Desktop;

// The one window of the program, GetTitle. Its controls carry the names the
// program has always given them, as object names.
class MainWindow final : public QWidget
{
    Q_OBJECT
public:
    explicit MainWindow(Desktop &desktop, QWidget *parent = nullptr);
    ~MainWindow() override;

    BatchEngine &engine() { return m_engine; }
    // Where Command1 gets the local host names: readLocalSites() unless
    // replaced, as tests do.
    void setLocalSitesSource(std::function<LocalSites()> source) { m_localSites = std::move(source); }
    // Fetches with the settings read from the settings file; its problems are
    // shown in one message, their keys keeping the default.
    void useSettings(const SettingsRead &read);

    // Where batches write their result file; empty (the default) means the
    // current directory.
    void setOutputDirectory(const QString &directory) { m_outputDirectory = directory; }

    // Text1, with CR LF line breaks. Setting it runs the URL counter.
    QString listText() const;
    void setListText(const QString &text);
    bool manualCharset() const; // Check1
    QString charsetName() const; // Char
    void setStatus(const QString &caption); // Label3
    bool stopRequested() const { return m_engine.stopRequested(); }
    // A message box with one OK button; returns once the user has closed it.
    void showMessage(const QString &text);
    // Opens the result file in the desktop's application for it, or says
    // why not.
    void openResultFile(const QString &path);

signals:
    // A query button starts a batch of this plan, which the engine may still
    // refuse.
    void batchStarting(const mirelo::BatchPlan &plan);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createControls();
    void arrangeTabOrder();
    void connectControls();

    void startBatch(QueryCommand command);
    void takeEntry(const QString &entry);
    void returnEntry();
    void batchEnded(const BatchEnd &end);
    TurnSettings turnSettings() const;

    void applyEdit(const ListEdit &edit);
    void replaceInDocument(int from, int to, const QString &text);
    void applyLater(const ListEdit &edit);
    void showListEdits();
    void listEdited(int position, int removed, int added);
    void readListEdit(int position, int removed, int added, qsizetype listShift);
    bool rereadList(); // false when the text is unchanged
    int documentPosition(qsizetype listIndex) const;
    void runUrlCounter();
    void showHelp();
    void addLocalSites();
    void openVendorLink();
    void setBatchRunning(bool running);

    Desktop &m_desktop;
    std::function<LocalSites()> m_localSites = [] { return readLocalSites(); };
    UrlListText m_list; // Text1's text with CR LF line breaks
    qsizetype m_documentLength = 0;
    // A batch takes entries off the list far faster than anyone reads them:
    // its edits go to m_list at once and to Text1 together, when the window
    // paints, when the user is about to edit, or at the latest after
    // BatchPaintIntervalMs. Until then m_list and the document differ in
    // one part only, which starts at the same place in both.
    struct UnshownEdits final
    {
        qsizetype start = 0;         // where the part starts, in both
        qsizetype listEnd = 0;       // where it ends in m_list
        qsizetype shownLength = 0;   // its length in the document's text, CR LF counted as in m_list
        qsizetype shownDocumentLength = 0; // the same in document positions, a block break counted once
    };
    std::optional<UnshownEdits> m_unshown;
    bool m_showingEdits = false;
    QTimer m_showEditsLater;
    qsizetype m_queried = 0; // entries of the running or last batch written
    ListEdit m_takenBack; // the edit that puts the last entry taken back
    QString m_outputDirectory;
    QElapsedTimer m_lastPaint;
    QTimer m_paintLater;

    QLabel *Image1 = nullptr;
    QLabel *Label1 = nullptr;
    QCheckBox *Check1 = nullptr;
    QLineEdit *Char = nullptr;
    QCheckBox *Check2 = nullptr;
    QPushButton *Command1 = nullptr;
    QPlainTextEdit *Text1 = nullptr;
    QPushButton *GetTitle = nullptr;
    QPushButton *GetKey = nullptr;
    QPushButton *GetDes = nullptr;
    QPushButton *GetAll = nullptr;
    QPushButton *StopGet = nullptr;
    QPushButton *help = nullptr;
    QLabel *Label3 = nullptr;

    BatchEngine m_engine;
};

} // namespace mirelo
