/*
 * Runs the recorder server as a child process under a given session-bus name and steers it over
 * D-Bus for tests. The constructor starts the process and waits for the name to appear, and the
 * destructor kills it and waits for the name to go. Every query and setter goes through the
 * blocking Control helper to the /Recorder object, so each waits up to five seconds for its reply.
 * Kill and Start can be called in turn to take the server down and bring it back under the same
 * name and arguments.
 */
#include "tests/app/recorder_process.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>

namespace karvel::test {

namespace {

// Sends one method call to the KarvelT.Recorder interface at /Recorder on `name` and blocks for
// the reply or a five-second timeout; auto-start is off, so a name nobody owns gets an error reply
// instead of the bus launching a service for it.
QDBusMessage Control(const QString& name, const QString& member, const QVariantList& args = {})
{
    QDBusMessage msg = QDBusMessage::createMethodCall(name, QStringLiteral("/Recorder"),
                                                      QStringLiteral("KarvelT.Recorder"), member);
    msg.setArguments(args);
    msg.setAutoStartService(false);
    return QDBusConnection::sessionBus().call(msg, QDBus::Block, 5000);
}

} // namespace

QString TRecorderProcess::Path()
{
    return QStringLiteral(KARVEL_RECORDER_PATH);
}

bool WaitForName(const QString& name, bool owned, int ms)
{
    QElapsedTimer timer;
    timer.start();
    auto* bus = QDBusConnection::sessionBus().interface();
    while (timer.elapsed() < ms) {
        if (bus->isServiceRegistered(name).value() == owned)
            return true;
        QThread::msleep(10);
    }
    return false;
}

// Builds stem.P<pid>N<count>: stem "t.rec", pid 4321 and the third call give "t.rec.P4321N3". The
// pid keeps test processes apart, and the atomic counter keeps calls within one process apart.
QString UniqueName(const QString& stem)
{
    static std::atomic<int> counter {0};
    return QStringLiteral("%1.P%2N%3")
        .arg(stem)
        .arg(QCoreApplication::applicationPid())
        .arg(++counter);
}

TRecorderProcess::TRecorderProcess(QString name, QStringList extraArgs)
    : name_(std::move(name)), extraArgs_(std::move(extraArgs))
{
    Start();
}

TRecorderProcess::~TRecorderProcess()
{
    Kill();
}

void TRecorderProcess::Start()
{
    process_ = std::make_unique<QProcess>();
    // Server stderr goes to the test's own stderr, and its stdout is discarded.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->setStandardOutputFile(QProcess::nullDevice());
    // The server is told its bus name with --name, followed by the extra arguments given to the
    // constructor.
    process_->start(Path(), QStringList {QStringLiteral("--name"), name_} + extraArgs_);
    process_->waitForStarted(5000);
    // Blocks until the server owns its name (up to the 5000 ms default), so calls made right after
    // construction can reach it.
    WaitForName(name_, true);
}

void TRecorderProcess::Kill()
{
    if (!process_)
        return;
    process_->kill();
    process_->waitForFinished(5000);
    process_.reset();
    // The bus drops a dead process's names by itself; waiting here means a following Start does
    // not meet the old owner still holding the name.
    WaitForName(name_, false);
}

bool TRecorderProcess::Running() const
{
    // False after Kill, since the process object is gone, and false once the child has exited.
    return process_ && process_->state() == QProcess::Running;
}

QStringList TRecorderProcess::Calls() const
{
    const QDBusMessage reply = Control(name_, QStringLiteral("Calls"));
    // The server answers with one string list; a reply without arguments gives an empty list.
    return reply.arguments().isEmpty() ? QStringList()
                                       : reply.arguments().constFirst().toStringList();
}

QStringList TRecorderProcess::MethodCalls() const
{
    QStringList out;
    for (const QString& call : Calls())
        if (call != u"CreateObject" && call != u"Release")
            out.append(call);
    return out;
}

std::vector<std::pair<qint64, QString>> TRecorderProcess::Received() const
{
    const QDBusMessage reply = Control(name_, QStringLiteral("Received"));
    std::vector<std::pair<qint64, QString>> received;
    if (reply.arguments().isEmpty())
        return received;
    for (const QString& line : reply.arguments().constFirst().toStringList())
        received.emplace_back(line.section(u' ', 0, 0).toLongLong(), line.section(u' ', 1));
    return received;
}

void TRecorderProcess::Clear()
{
    Control(name_, QStringLiteral("Clear"));
}
void TRecorderProcess::SetDelay(int ms)
{
    // The delay goes out as an unsigned 32-bit D-Bus integer.
    Control(name_, QStringLiteral("SetDelay"), {static_cast<uint>(ms)});
}
void TRecorderProcess::SetCountDelay(int ms)
{
    Control(name_, QStringLiteral("SetCountDelay"), {static_cast<uint>(ms)});
}

void TRecorderProcess::SetFailing(bool failing)
{
    Control(name_, QStringLiteral("SetFailing"), {failing});
}
void TRecorderProcess::SetRefused(const QString& product, const QString& errorName)
{
    Control(name_, QStringLiteral("SetRefused"), {product, errorName});
}
void TRecorderProcess::DropObjects()
{
    Control(name_, QStringLiteral("DropObjects"));
}

} // namespace karvel::test
