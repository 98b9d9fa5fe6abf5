#pragma once

#include "batchengine.h"
#include "batchhost.h"
#include "localsites.h"
#include "networksettings.h"
#include "urllist.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace mirelo {

class Desktop;

// The one window of the program, GetTitle. Its controls carry the names the
// program has always given them, as object names.
class MainWindow final : public QWidget, public BatchHost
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
    void useNetworkSettings(const NetworkSettingsRead &read);

    // BatchHost
    QString listText() const override;
    void setListText(const QString &text) override;
    void takeEntry(const QString &entry) override;
    bool manualCharset() const override;
    QString charsetName() const override;
    bool xlsLayout() const override;
    void setStatus(const QString &caption) override;
    bool stopRequested() const override;
    void setStopRequested(bool requested) override;
    void showMessage(const QString &text) override;
    void openResultFile(const QString &path) override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createControls();
    void arrangeTabOrder();
    void connectControls();

    void applyEdit(const ListEdit &edit);
    void listEdited(int position, int removed, int added);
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
    bool m_stopRequested = false;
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

    BatchEngine m_engine{*this};
};

} // namespace mirelo
