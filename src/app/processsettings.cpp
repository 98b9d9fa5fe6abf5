#include "processsettings.h"

#include "pagebody.h"

#include <QtGlobal>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace mirelo {

ProcessSettings::ProcessSettings()
{
#ifdef __GLIBC__
    // Page bodies come and go in pieces of ChunkBytes, and their texts in
    // one block each. Served from the heap, the memory of pages gone would
    // stay with the process (glibc raises its threshold for using mmap as
    // large blocks are freed); this keeps such blocks mapped on their own,
    // so that each goes back to the system when freed.
    mallopt(M_MMAP_THRESHOLD, int(PageBody::ChunkBytes / 2));
#endif
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) {
        qputenv("QT_NO_GLIB", "1");
        m_setNoGlib = true;
    }
}

void ProcessSettings::applicationCreated()
{
    if (m_setNoGlib)
        qunsetenv("QT_NO_GLIB");
    m_setNoGlib = false;
}

} // namespace mirelo
