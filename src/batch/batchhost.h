#pragma once

#include <QString>

namespace mirelo {

// The window state a batch reads and writes. The main window implements it
// with its controls; mirelo-batch implements it in memory. The batch engine
// sees nothing else of its host.
class BatchHost
{
public:
    virtual ~BatchHost() = default;

    // Text1: the URL list. Line breaks are CR LF here, whatever the host shows.
    virtual QString listText() const = 0;
    // Setting the list runs the host's URL counter before it returns.
    virtual void setListText(const QString &text) = 0;
    // An entry's turn has come and it leaves the list: its commas become
    // line breaks, then the head rule of withoutHeadEntry() applies. A host
    // that never shows the list need not keep it.
    virtual void takeEntry(const QString &entry) = 0;

    virtual bool manualCharset() const = 0; // Check1
    virtual QString charsetName() const = 0; // Char
    virtual bool xlsLayout() const = 0; // Check2

    virtual void setStatus(const QString &caption) = 0; // Label3

    // StopRequested: set by the stop button, cleared when a batch starts.
    virtual bool stopRequested() const = 0;
    virtual void setStopRequested(bool requested) = 0;

    // A message box with one OK button; returns once the user has closed it.
    virtual void showMessage(const QString &text) = 0;

    // Opens the finished result file for the user; the host reports failures.
    virtual void openResultFile(const QString &path) = 0;
};

} // namespace mirelo
