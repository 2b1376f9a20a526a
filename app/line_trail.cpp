/*
 * Sets a line poller's command hook so that each command given to a terminal is recorded by the
 * core under its line, and the row's id goes back to the poller.
 */
#include "line_trail.h"

#include "line_poller.h"
#include "main_core.h"

namespace karvel {

void BindOperatorTrail(TLinePoller& poller, int line, std::function<TMainCore*()> core)
{
    poller.OnCommandGiven = [line, core = std::move(core)](TLineCommand command,
                                                           TMain_Karvel& terminal,
                                                           bool admin) -> uint64_t {
        // The core is looked up at each command; an empty function or a null core records nothing
        // and returns 0.
        TMainCore* recorder = core ? core() : nullptr;
        return recorder ? recorder->RecordCommand(line, terminal, LineCommandCode(command), admin)
                        : 0;
    };
}

} // namespace karvel
