// KarvelC, the test accounting server: owns "KarvelC.DataControlServ" on the session bus
// and writes every accounting call it receives as a line in its window.

#include "shared/qt_options.h"
#include "test_server/automation_bus.h"
#include "test_server/close_warning.h"
#include "test_server/main_window.h"
#include "test_server/memo_log.h"
#include "test_server/object_registry.h"
#include "test_server/registration.h"
#include "test_server/server_lifetime.h"
#include "test_server/start_mode.h"
#include "test_server/type_library.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QProcessEnvironment>

#include <chrono>
#include <cstdio>

using namespace karvel::server;

namespace {

// The identifier serves as the bus name to claim, the base of the factory path, and the argument
// to the activation-file functions.
const QString kIdentifier = QLatin1StringView(kProgramIdentifier);

void Complain(const QString& text)
{
    std::fprintf(stderr, "KarvelC: %s\n", qPrintable(text));
}

// "REGSERVER" / "UNREGSERVER": write or remove the activation file, then exit.
int RunRegistration(TStartMode mode)
{
    // Registration needs only the session services directory and this executable's path; no bus
    // connection is made.
    const QString dir = SessionServiceDir(QProcessEnvironment::systemEnvironment());
    const std::optional<QString> error = mode == TStartMode::RegServer
        ? WriteServiceFile(dir, kIdentifier, QCoreApplication::applicationFilePath())
        : RemoveServiceFile(dir, kIdentifier);
    if (error) {
        Complain(QStringLiteral("registration failed: ") + *error);
        return 1;
    }
    return 0;
}

// How long a server the bus started waits for its first object; the environment may
// shorten it (tests) or lengthen it (a slow client).
std::chrono::milliseconds FirstObjectWait()
{
    bool ok = false;
    // A missing, non-numeric, zero or negative value keeps the default; for example, 500 gives
    // half a second.
    const int ms = qEnvironmentVariableIntValue("KARVELC_FIRST_OBJECT_WAIT_MS", &ok);
    return ok && ms > 0 ? std::chrono::milliseconds(ms) : TServerLifetime::kFirstObjectWait;
}

// A start that cannot serve: said on stderr, and in a box to a user who started it.
int FailStart(TStartMode mode, const QString& text)
{
    Complain(text);
    // Only a user start shows a box; bus starts report on stderr alone.
    if (mode == TStartMode::User)
        QMessageBox::critical(nullptr, QStringLiteral("KarvelC"),
                              QStringLiteral("Сервер не запущен: ") + text);
    return 1;
}

int RunServer(QApplication& app, TStartMode mode)
{
    // Every start refreshes the registration, so a moved program is found again.
    if (const auto error =
            WriteServiceFile(SessionServiceDir(QProcessEnvironment::systemEnvironment()),
                             kIdentifier, QCoreApplication::applicationFilePath()))
        Complain(QStringLiteral("registration not refreshed: ") + *error);

    // Without a session bus nothing can be served, so the start fails before any window or object
    // exists.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return FailStart(mode,
                         QStringLiteral("нет связи с сеансовой шиной D-Bus: ") +
                             bus.lastError().message());

    TForm1 window;
    const TMemoLog memoLog = TMemoLog::FromEnvironment();
    // Each memo line goes first to the window and then to the optional log file.
    TObjectRegistry registry(tlb::FactoryPath(kIdentifier), [&](const QString& line) {
        window.AppendLine(line);
        memoLog.Append(line);
    });
    // The ids are loaded from the default file here, so changes booked in an earlier run are still
    // recognised.
    TBookedIds bookedIds(TBookedIds::DefaultFileName());
    TAutomationBus automation(bus, registry, kIdentifier);
    automation.SetBookedIds(&bookedIds);
    TServerLifetime lifetime(mode, registry);

    window.SetCloseGuard(MakeCloseGuard(lifetime, &window));
    // On end, the name is released first, so queued replies have left; the guard is then cleared
    // so the close is neither refused nor questioned, and the event loop stops.
    QObject::connect(&lifetime, &TServerLifetime::EndRequested, &app, [&] {
        ReleaseBusName(bus, kIdentifier);
        window.SetCloseGuard({});
        window.close();
        app.quit();
    });

    // The object is attached before the name is claimed, so a client that finds the name can
    // already reach the factory path.
    if (!automation.Attach())
        return FailStart(mode,
                         QStringLiteral("объект ") + automation.FactoryPath() +
                             QStringLiteral(" не зарегистрирован на шине"));
    if (const auto error = ClaimBusName(bus, kIdentifier))
        return FailStart(mode, *error);
    // The connection watch and the first-object wait start only once the name is held.
    lifetime.WatchConnection(bus);
    lifetime.WaitForFirstObject(FirstObjectWait());

    window.show();
    return app.exec();
}

} // namespace

const char* const kHelp =
    "KarvelC - the test accounting server\n"
    "\n"
    "Owns \"KarvelC.DataControlServ\" on the session bus and writes every booked change it\n"
    "receives from Karvel_Net as one line in its window, so an installer can check the\n"
    "accounting link without the real accounting system.\n"
    "\n"
    "Usage: KarvelC [/RegServer | /UnregServer | /Automation | /Embedding]\n"
    "  (switches are case-insensitive and may start with / or -)\n"
    "  /RegServer    write the bus activation file and exit\n"
    "                ($XDG_DATA_HOME/dbus-1/services/KarvelC.DataControlServ.service)\n"
    "  /UnregServer  remove it and exit\n"
    "  /Automation, /Embedding  started by the bus: ends when its last object is released,\n"
    "                or when no object is asked for within 30 s of the start\n"
    "  (none)        started by a user: runs until its window is closed\n"
    "  Qt's own options (-platform NAME, -style NAME, ...) work too; anything else is an\n"
    "  error (exit status 2).\n"
    "\n"
    "KARVELC_MEMO_LOG=FILE also appends each line of the window to FILE.\n"
    "KARVELC_FIRST_OBJECT_WAIT_MS=N waits N ms instead of 30 s for the first object.\n"
    "Changes that came through AddCount are booked once per change_id; the ids booked\n"
    "are kept in $XDG_DATA_HOME/KarvelC/booked-ids (default ~/.local/share).\n";

static bool HelpAsked(int argc, char* argv[])
{
    // Help is checked over every argument before anything else, so a help switch wins even over
    // invalid arguments.
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--help" || arg == "-h" || arg == "/?" || arg == "-?")
            return true;
    }
    return false;
}

// A start switch ("/" or "-", any case), or nothing: a word the program does not know
// is an error, not a silent start in another mode.
static bool IsStartSwitch(const QByteArray& arg)
{
    // For example, "-automation" and "/RegServer" pass, while "x", "/" or "/Start" do not.
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-'))
        return false;
    const QByteArray name = arg.mid(1).toUpper();
    return name == "REGSERVER" || name == "UNREGSERVER" || name == "AUTOMATION" ||
        name == "EMBEDDING";
}

static int ArgumentError(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (IsStartSwitch(argv[i]))
            continue;
        // A positive result is the number of arguments the Qt option takes up, including the
        // option itself; a negative one means its value is missing.
        const int qt = karvel::QtOptionLength(argc, argv, i);
        if (qt > 0) {
            i += qt - 1;
            continue;
        }
        std::fprintf(stderr, "KarvelC: %s %s (see KarvelC --help)\n",
                     qt < 0 ? "a value is missing after" : "unknown option", argv[i]);
        return 2;
    }
    return 0;
}

int main(int argc, char* argv[])
{
    if (HelpAsked(argc, argv)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (const int error = ArgumentError(argc, argv))
        return error;
    QStringList arguments;
    // Every argument, argv[0] included, goes to ParseStartMode, decoded from the local 8-bit
    // encoding.
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const TStartMode mode = ParseStartMode(arguments);

    if (mode == TStartMode::RegServer || mode == TStartMode::UnregServer) {
        // No window and no display needed to register.
        QCoreApplication app(argc, argv);
        return RunRegistration(mode);
    }
    QApplication app(argc, argv);
    return RunServer(app, mode);
}
