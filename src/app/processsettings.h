#pragma once

#include <QByteArray>

namespace mirelo {

// What a process that runs batches sets for itself: page memory that goes
// back to the system when freed, and Qt's own event dispatcher, which costs
// less per event than GLib's (a batch of many small pages is mostly events:
// a third of the window's time on 100,000 addresses).
//
// Qt reads its choice of dispatcher from QT_NO_GLIB when the application
// object is made, so make this first and call applicationCreated() right
// after: the variable goes again, and the programs the process starts (the
// one that opens the result file, a browser) get the environment the user
// started it with. A QT_NO_GLIB the user set, even empty, is left alone.
class ProcessSettings final
{
public:
    ProcessSettings();
    void applicationCreated();

private:
    bool m_setNoGlib = false;
};

} // namespace mirelo
