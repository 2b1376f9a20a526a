#pragma once
// The commands of a line's window into the operator trail: each command given to a
// terminal is recorded by the core, and the terminal tells its outcome under the row's id.
// Shared by the main window and the tests that poll lines without windows.

#include <functional>

namespace karvel {

class TLinePoller;
class TMainCore;

// `core` is looked up at each command (null: nothing is recorded).
void BindOperatorTrail(TLinePoller& poller, int line, std::function<TMainCore*()> core);

} // namespace karvel
