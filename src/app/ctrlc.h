#pragma once

#include <functional>

class QObject;

namespace mirelo {

// Calls onStop with the signal's number in the event loop when the program
// is asked to stop: SIGINT (Ctrl-C), SIGTERM (a service stop, timeout(1)) or
// SIGHUP (its terminal closed). The same signal a second time ends the
// program at once. False when the signals cannot be watched.
bool watchStopSignals(QObject *context, const std::function<void(int signal)> &onStop);

} // namespace mirelo
