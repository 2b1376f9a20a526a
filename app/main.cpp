// Karvel_Net: supervision of the portion weighers of up to four lines and accounting of
// the product that passes through them.
#include "app/core_options.h"
#include "app/ledger_upgrade.h"
#include "app/main_window.h"
#include "app/program_dir.h"
#include "app/station_lock.h"
#include "ledger/ledger_backup.h"
#include "ledger/ledger_chain.h"
#include "ledger/ledger_schema.h"
#include "report/clock_sync.h"
#include "report/csv_export.h"
#include "report/report_pdf.h"
#include "report/report_period.h"
#include "report/shift_reports.h"
#include "settings/config_store.h"
#include "settings/control_settings.h"
#include "settings/step_error.h"
#include "shared/qt_options.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace {

const char* kHelp =
    "Karvel_Net - supervision and accounting of portion weighers\n"
    "\n"
    "Polls the weighing terminals of up to four RS-485 lines, shows each line in its own\n"
    "window and forwards every booked change of a terminal's total weight to the accounting\n"
    "server named in the configuration (by default the test server KarvelC).\n"
    "\n"
    "Usage: Karvel_Net [options]\n"
    "  --program-dir DIR      folder of log.txt, bdl.txt and the ledger ledger.db\n"
    "                         (default: the folder of the program)\n"
    "  --account-timeout MS   longest wait for one accounting call (default 3000)\n"
    "  --account-retry MS     first pause before waiting changes are offered again\n"
    "                         (default 5000; doubles after each failure, up to 30 s)\n"
    "  --export-csv FROM TO FILE\n"
    "                         writes the changes booked from FROM to TO into FILE as CSV\n"
    "                         (UTF-8, ';' separated) and ends, with no window. FROM and TO\n"
    "                         are ISO dates (2026-12-10, each a whole local day) or\n"
    "                         date-times (2026-12-10T08:00); FILE \"-\" is standard output\n"
    "  --report-pdf FROM TO FILE\n"
    "                         writes the report of FROM to TO (taken as by --export-csv)\n"
    "                         into FILE as PDF: totals per product, line and terminal,\n"
    "                         deliveries, changes after a break in polling, the\n"
    "                         terminals' totals against the bookings, the weight per\n"
    "                         hour; ends, with no window and no display needed\n"
    "  --backup-ledger FILE   copies the ledger into FILE while the station books, checks\n"
    "                         the copy, prints \"FILE: N changes, B bytes\" and ends, with\n"
    "                         no window. FILE appears only when the copy is complete\n"
    "  --verify-ledger        checks the ledger's hash chain read-only (beside a running\n"
    "                         station) and ends, with no window: prints \"OK\" with the\n"
    "                         counts and the chain's head, exit status 0; or the first row\n"
    "                         that does not fit (change id or trail row) and what is wrong\n"
    "                         with it (content changed, row missing, chain broken), exit\n"
    "                         status 1; a ledger that cannot be read, exit status 4\n"
    "  --head HASH            with --verify-ledger: a head kept elsewhere (what a sink got:\n"
    "                         \"<position>:<hash>\" or the hash alone) must be in the chain;\n"
    "                         this is what finds rows removed at the end\n"
    "  --set-password         asks twice for a new administrator password (without echo\n"
    "                         on a terminal; from a pipe, the first two lines), writes it\n"
    "                         into the store and ends, with no window. An empty password\n"
    "                         or two that differ change nothing (exit status 1). A running\n"
    "                         station takes the new password at its next start\n"
    "  --version              prints the program's name and version and ends\n"
    "  --help, -h             this text\n"
    "\n"
    "One Karvel_Net runs per program folder and per store: a second copy ends at once with\n"
    "exit status 3 (it would book every change a second time). --export-csv,\n"
    "--report-pdf, --backup-ledger, --verify-ledger, --set-password, --version and --help\n"
    "work beside a running station. An unknown option, or one without its values, ends the\n"
    "program with exit status 2 before anything starts.\n"
    "\n"
    "Qt's own options work as in every Qt program, with one dash or two: -platform NAME,\n"
    "-style NAME, -stylesheet FILE, -geometry WxH+X+Y, -qwindowgeometry, -qwindowtitle,\n"
    "-qwindowicon, -platformtheme, -plugin, -display, -session, -reverse and the others\n"
    "of QGuiApplication and QApplication.\n"
    "\n"
    "The configuration is kept in $XDG_CONFIG_HOME/Vistam/Karvel_net.reg (default\n"
    "~/.config/Vistam/Karvel_net.reg); serial port COMn is the link\n"
    "$XDG_CONFIG_HOME/Vistam/dosdevices/comN when it exists, else /dev/ttyS<n-1>.\n";

int signalPipe[2] = {-1, -1};
// Set once the application's event loop runs; before that (while the ledger is upgraded)
// a terminate signal ends the program before its windows open.
bool mainLoopRunning = false;
bool endBeforeStart = false;

void OnTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
}

// A logout or a service manager ends the program like closing its main window: the ports
// close, the accounting object is released and the log gets its stop line.
void QuitOnTerminateSignals(QApplication& app)
{
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        if (mainLoopRunning) {
            QApplication::quit();
            return;
        }
        // Quitting is refused before the main loop runs: end the loop that runs now.
        endBeforeStart = true;
        QCoreApplication::exit(0);
    });
    struct sigaction action { };
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

QString LedgerPath(const QStringList& arguments)
{
    return QDir(karvel::ProgramDir(arguments))
        .filePath(QString::fromLatin1(karvel::ledger::kFileName));
}

// --export-csv: no display needed, nothing but the ledger is read. Silent on success,
// so that a nightly job only mails when something went wrong.
int ExportCsv(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    karvel::TExportCsvArguments request;
    QString error;
    if (!karvel::ExportCsvArgumentsFrom(arguments, request, error)) {
        std::fprintf(stderr, "Karvel_Net: %s\n", qPrintable(error));
        return 2;
    }
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QDateTime from = karvel::report::ParseIsoBound(request.from, false, zone);
    const QDateTime to = karvel::report::ParseIsoBound(request.to, true, zone);
    if (!from.isValid() || !to.isValid()) {
        std::fprintf(stderr, "Karvel_Net: %s: not an ISO date (2026-12-10) or date-time\n",
                     qPrintable(from.isValid() ? request.to : request.from));
        return 2;
    }
    if (to <= from) {
        std::fprintf(stderr, "Karvel_Net: %s is not after %s\n", qPrintable(request.to),
                     qPrintable(request.from));
        return 2;
    }
    const QString ledger = LedgerPath(arguments);
    if (!QFileInfo::exists(ledger)) {
        std::fprintf(stderr, "Karvel_Net: %s: no ledger (nothing was booked yet)\n",
                     qPrintable(ledger));
        return 1;
    }
    const karvel::report::TCsvResult result = karvel::report::ExportCsvFile(
        ledger.toStdString(), {from.toMSecsSinceEpoch(), to.toMSecsSinceEpoch()},
        request.file.toStdString());
    if (!result.ok) {
        std::fprintf(stderr, "Karvel_Net: export failed: %s\n", result.error.c_str());
        return 1;
    }
    return 0;
}

// --report-pdf FROM TO FILE: the fonts need a QGuiApplication, the offscreen platform
// gives one without a display. Silent on success, like --export-csv.
int ReportPdf(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype at = arguments.indexOf(QStringLiteral("--report-pdf"));
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QString fromText = arguments.value(at + 1);
    const QString toText = arguments.value(at + 2);
    const QString file = arguments.value(at + 3);
    const QDateTime from = karvel::report::ParseIsoBound(fromText, false, zone);
    const QDateTime to = karvel::report::ParseIsoBound(toText, true, zone);
    if (!from.isValid() || !to.isValid()) {
        std::fprintf(stderr, "Karvel_Net: %s: not an ISO date (2026-12-10) or date-time\n",
                     qPrintable(from.isValid() ? toText : fromText));
        return 2;
    }
    if (to <= from) {
        std::fprintf(stderr, "Karvel_Net: %s is not after %s\n", qPrintable(toText),
                     qPrintable(fromText));
        return 2;
    }
    const QString ledger = LedgerPath(arguments);
    if (!QFileInfo::exists(ledger)) {
        std::fprintf(stderr, "Karvel_Net: %s: no ledger (nothing was booked yet)\n",
                     qPrintable(ledger));
        return 1;
    }
    karvel::report::TPdfHeader header;
    header.title = QStringLiteral("Отчёт за период");
    header.station = karvel::report::StationText(karvel::TConfigStore::DefaultPath());
    header.period = {from.toMSecsSinceEpoch(), to.toMSecsSinceEpoch()};
    header.zone = zone;
    header.madeAt = QDateTime::currentDateTime();
    header.clockState = karvel::report::ClockStateText(karvel::report::AskClockState(2000));
    const karvel::report::TPdfResult result = karvel::report::WriteReportPdf(ledger, header, file);
    if (!result.ok) {
        std::fprintf(stderr, "Karvel_Net: report failed: %s\n", qPrintable(result.error));
        return 1;
    }
    return 0;
}

// --backup-ledger FILE: no display, and not the station's lock, so that a nightly job may
// run it beside the station. One line on success for the job's own log.
int BackupLedger(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype at = arguments.indexOf(QStringLiteral("--backup-ledger"));
    if (at + 1 >= arguments.size() || arguments.at(at + 1).isEmpty()) {
        std::fprintf(stderr, "Karvel_Net: --backup-ledger needs FILE\n");
        return 2;
    }
    const QString target = arguments.at(at + 1);
    const karvel::TLedgerBackup backup =
        karvel::BackupLedger(QFile::encodeName(LedgerPath(arguments)).toStdString(),
                             QFile::encodeName(target).toStdString());
    if (!backup.ok) {
        std::fprintf(stderr, "Karvel_Net: backup failed: %s\n", backup.error.c_str());
        return 1;
    }
    std::printf("%s: %lld changes, %lld bytes\n", QFile::encodeName(target).constData(),
                static_cast<long long>(backup.changes), static_cast<long long>(backup.bytes));
    return 0;
}

// --verify-ledger [--head HASH]: no display, not the station's lock, the file read-only.
int VerifyLedger(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype at = arguments.indexOf(QStringLiteral("--head"));
    const std::string head = at >= 0 && at + 1 < arguments.size()
        ? arguments.at(at + 1).trimmed().toStdString()
        : std::string();
    int64_t headNo = 0;
    karvel::TSha256Digest headHash {};
    if (at >= 0 && !karvel::ParseHead(head, headNo, headHash)) {
        std::fprintf(stderr,
                     "Karvel_Net: --head needs \"<position>:<64 hexadecimal digits>\" or the "
                     "hash alone (see Karvel_Net --help)\n");
        return 2;
    }
    const karvel::TChainVerdict verdict =
        karvel::VerifyLedgerChain(QFile::encodeName(LedgerPath(arguments)).toStdString(), head);
    const std::string text = karvel::VerdictText(verdict);
    if (verdict.ok) {
        std::printf("%s\n", text.c_str());
        return 0;
    }
    std::fprintf(stderr, "Karvel_Net: %s\n", text.c_str());
    return verdict.error.empty() ? 1 : 4;
}

// The terminal's settings before the echo was turned off, put back by a signal that ends
// the program while a password is typed: the shell must not be left without echo.
termios terminalBefore {};

void RestoreEchoAndEnd(int signal)
{
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &terminalBefore);
    raise(signal); // the default action, restored by SA_RESETHAND
}

void RestoreEchoOnSignals()
{
    struct sigaction action { };
    action.sa_handler = RestoreEchoAndEnd;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(signal, &action, nullptr);
}

// One line of standard input without its line end; empty at the end of the input.
std::string ReadInputLine()
{
    std::string line;
    if (!std::getline(std::cin, line))
        return {};
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// On a terminal: a prompt and the typed text unseen; from a pipe: the next line, silently.
QString AskPassword(const char* prompt)
{
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &terminalBefore) != 0)
        return QString::fromLocal8Bit(ReadInputLine());
    RestoreEchoOnSignals(); // only now: there are settings to put back
    std::fputs(prompt, stderr);
    termios noEcho = terminalBefore;
    noEcho.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    noEcho.c_lflag |= ECHONL; // the Enter still moves the cursor down
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &noEcho);
    const std::string line = ReadInputLine();
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &terminalBefore);
    return QString::fromLocal8Bit(line);
}

// --set-password: for the installer, and for the administrator who forgot the password.
// Only the store is touched: no display, and not the station's lock. One line on success.
int SetPassword(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString password = AskPassword("New administrator password: ");
    if (password.isEmpty()) {
        std::fprintf(stderr, "Karvel_Net: the password is empty; nothing was changed\n");
        return 1;
    }
    if (AskPassword("Repeat the password: ") != password) {
        std::fprintf(stderr, "Karvel_Net: the two passwords differ; nothing was changed\n");
        return 1;
    }
    try {
        karvel::TConfigStore store;
        karvel::WriteAdminPassword(store, password);
        std::printf("Administrator password changed in %s\n",
                    QFile::encodeName(store.Path()).constData());
    } catch (const karvel::TStepError& error) {
        std::fprintf(stderr, "Karvel_Net: %s\n", error.text().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}

// A message box needs a screen someone looks at; the offscreen and minimal platforms of
// tests and services have none, and a box there would wait for ever.
bool CanShowWindows()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("offscreen") || platform.startsWith("minimal"))
        return false;
    return !qgetenv("DISPLAY").isEmpty() || !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

QStringList ArgumentList(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// The program's options and how many values each takes.
struct TOption {
    const char* name;
    int values;
    const char* valueNames;
};
constexpr TOption kOptions[] = {
    {"--program-dir", 1, "DIR"},
    {"--account-timeout", 1, "MS"},
    {"--account-retry", 1, "MS"},
    {"--export-csv", 3, "FROM TO FILE"},
    {"--report-pdf", 3, "FROM TO FILE"},
    {"--backup-ledger", 1, "FILE"},
    {"--verify-ledger", 0, ""},
    {"--head", 1, "HASH"},
    {"--set-password", 0, ""},
    {"--version", 0, ""},
    {"--help", 0, ""},
    {"-h", 0, ""},
};
// Empty when every argument is an option of the program or of Qt with all its values;
// otherwise the one line that says which is not.
std::optional<std::string> ArgumentError(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const TOption* found = nullptr;
        for (const TOption& option : kOptions)
            if (arg == option.name)
                found = &option;
        if (found) {
            if (i + found->values >= argc)
                return arg + " needs " + found->valueNames;
            i += found->values;
            continue;
        }
        const int qt = karvel::QtOptionLength(argc, argv, i);
        if (qt < 0)
            return arg + " needs a value";
        if (qt > 0) {
            i += qt - 1;
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-')
            return "unknown option " + arg;
        return "unexpected argument " + arg;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (arg == "--version") { // the package's version, as the About window shows it
            std::printf("Karvel_Net %s\n", KARVEL_VERSION);
            return 0;
        }
    }
    if (const auto error = ArgumentError(argc, argv)) {
        std::fprintf(stderr, "Karvel_Net: %s (see Karvel_Net --help)\n", error->c_str());
        return 2;
    }
    bool verify = false;
    bool head = false;
    for (int i = 1; i < argc; ++i) {
        verify = verify || QByteArray(argv[i]) == "--verify-ledger";
        head = head || QByteArray(argv[i]) == "--head";
    }
    if (head && !verify) {
        std::fprintf(stderr, "Karvel_Net: --head is for --verify-ledger (see Karvel_Net --help)\n");
        return 2;
    }
    if (verify)
        return VerifyLedger(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--report-pdf")
            return ReportPdf(argc, argv);
        if (arg == "--export-csv")
            return ExportCsv(argc, argv);
        if (arg == "--backup-ledger")
            return BackupLedger(argc, argv);
        if (arg == "--set-password")
            return SetPassword(argc, argv);
    }
    // Before anything is written: the ledger's upgrade, the station's identity, the log.
    karvel::TStationLock lock;
    const karvel::TCoreOptions locked = karvel::CoreOptionsFromArguments(ArgumentList(argc, argv));
    if (!locked.programDirNote.isEmpty())
        std::fprintf(stderr, "Karvel_Net: %s\n", locked.programDirNote.toLocal8Bit().constData());
    if (const auto busy = lock.Take(locked.programDir, locked.storePath)) {
        std::fprintf(stderr, "Karvel_Net: %s\n", busy->toLocal8Bit().constData());
        if (CanShowWindows()) {
            QApplication app(argc, argv);
            QMessageBox::critical(nullptr, QStringLiteral("Karvel_Net"), *busy);
        }
        return 3;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Karvel_Net"));
    QApplication::setQuitOnLastWindowClosed(false); // only the main window ends the program
    QuitOnTerminateSignals(app);
    karvel::TCoreOptions options = karvel::CoreOptionsFromArguments(QApplication::arguments());
    if (!karvel::UpgradeLedgerShowingProgress(options.programDir) || endBeforeStart)
        return 0; // told to end while the ledger was upgraded
    karvel::TForm1 mainWindow(std::move(options));
    mainWindow.show();
    mainWindow.CreateWindows();
    // Each shift's report as a PDF when it ends, and those of shifts missed while closed.
    karvel::report::TClockWatch clockWatch;
    karvel::report::TShiftReports shiftReports({
        .ledgerPath =
            QDir(locked.programDir).filePath(QString::fromLatin1(karvel::ledger::kFileName)),
        .storePath = locked.storePath,
        .clockState = [&clockWatch] { return karvel::report::ClockStateText(clockWatch.State()); },
    });
    QObject::connect(&shiftReports, &karvel::report::TShiftReports::Written,
                     [](const karvel::report::TPdfResult& result) {
                         if (!result.ok)
                             std::fprintf(stderr, "Karvel_Net: shift report: %s\n",
                                          result.error.toLocal8Bit().constData());
                     });
    QTimer::singleShot(0, &shiftReports, &karvel::report::TShiftReports::Check);
    QTimer::singleShot(0, [] {
        mainLoopRunning = true;
        if (endBeforeStart) // a signal while the windows were made
            QApplication::quit();
    });
    return QApplication::exec();
}
