#pragma once

#include <functional>

class QObject;

namespace mirelo {

// Calls onStop in the event loop when Ctrl-C is pressed (SIGINT); a second
// Ctrl-C ends the program at once. False when the signal cannot be watched.
bool watchCtrlC(QObject *context, const std::function<void()> &onStop);

} // namespace mirelo
