// karvel-sim: a line of simulated weighing terminals on a pseudo-terminal or a serial
// device. See --help.

#include "sim/sim_options.h"
#include "sim/sim_port.h"
#include "sim/sim_runner.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace karvel::sim;

namespace {

// Gives an empty string for an unset variable, so callers treat unset and empty alike.
std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

int Fail(const std::string& message, int status)
{
    std::fprintf(stderr, "karvel-sim: %s\n", message.c_str());
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string home = Env("HOME");
    std::string configHome = Env("XDG_CONFIG_HOME");
    // Falls back to the XDG default; with HOME unset as well, this becomes the bare "/.config".
    if (configHome.empty())
        configHome = home + "/.config";

    // argv[0] is skipped. configHome and home are handed on so that options such as --com can
    // build their link paths from them.
    const TParsedOptions parsed =
        ParseOptions(std::vector<std::string>(argv + 1, argv + argc), configHome, home);
    // Status 2 marks a bad command line, as the help text says; 1 is kept for ports, links and
    // pipes that could not be made.
    if (!parsed.error.empty())
        return Fail(parsed.error + "\n(karvel-sim --help explains the options)", 2);
    const TSimOptions& options = parsed.options;
    if (options.help) {
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    }

    TSimRunner::InstallSignals();
    const bool onDevice = !options.device.empty();
    TOpenedPort port = onDevice ? OpenSerialDevice(options.device, options.baud)
                                : OpenPseudoTerminal(options.baud);
    if (port.fd < 0)
        return Fail(port.error, 1);

    std::string error;
    // Each failure path undoes what was already made, in reverse order: the link first, then the
    // port.
    if (!options.link.empty() && !MakeLink(options.link, port.path, error)) {
        ClosePort(port);
        return Fail(error, 1);
    }
    bool fifoCreated = false;
    int controlFd = -1;
    if (!options.control.empty() &&
        (controlFd = OpenControlFifo(options.control, fifoCreated, error)) < 0) {
        if (!options.link.empty())
            RemoveLink(options.link, port.path);
        ClosePort(port);
        return Fail(error, 1);
    }

    TRunnerFds fds;
    fds.line = port.fd;
    fds.control = controlFd;
    fds.keep = port.keepFd;
    // Only a pseudo-terminal gets a close watch; -1 marks it absent and is skipped when closing
    // below.
    fds.closeWatch = onDevice ? -1 : WatchCloses(port.path);

    // The first line on standard output names the port; tests and scripts wait for it.
    std::printf("%s %s\n", onDevice ? "device" : "pty", port.path.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "karvel-sim: %zu terminal(s) on %s%s%s, cycle %lld ms; Ctrl+C ends\n",
                 options.terminals.size(), port.path.c_str(),
                 options.link.empty() ? "" : " linked as ", options.link.c_str(),
                 static_cast<long long>(options.cycleMs));

    // Without --pace or --no-pace, answers are paced on a pseudo-terminal and sent at once on a
    // device.
    const bool pace = options.pace.value_or(!onDevice);
    int status = 0;
    {
        // The runner lives in its own scope so it is destroyed before the descriptors it was given
        // are closed.
        TSimRunner runner(options, fds, pace);
        status = runner.Run();
    }
    if (fds.closeWatch >= 0)
        close(fds.closeWatch);

    if (controlFd >= 0)
        close(controlFd);
    // Unlinked only when OpenControlFifo reported creating the pipe.
    if (fifoCreated)
        unlink(options.control.c_str());
    if (!options.link.empty())
        RemoveLink(options.link, port.path);
    ClosePort(port);
    return status;
}
