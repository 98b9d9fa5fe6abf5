/*
 * Readies a process for batches; QT_NO_GLIB is set only when absent, so any existing value stands.
 */
#include "batchprocess.h"

#include "pagebody.h"

#include <QtGlobal>

namespace mirelo {

void prepareProcessForBatches()
{
    returnLargeBuffersToTheSystem();
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
}

} // namespace mirelo
