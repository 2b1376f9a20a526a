/*
 * Starts the simulator at KARVEL_SIM_PATH as a child process, with pipes on its standard output
 * and error, and drives it through files in the work folder. Start succeeds once the first output
 * line begins "pty " and the link path exists. Control appends one command to sim.ctl, and Record
 * reads sim.record as JSON lines keyed by "net". The error stream is collected into trace_ by a
 * socket notifier and also on every Trace call. Stop, which the destructor also calls, sends
 * SIGTERM, sends SIGKILL after three seconds, and closes both pipes.
 */
#include "tests/support/sim_process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace karvel::test {

namespace {

// Reads what is there without waiting.
void Drain(int fd, QByteArray& into)
{
    char buffer[4096];
    for (;;) {
        // On a non-blocking descriptor, read returns -1 once it is empty and 0 at end of file, so
        // the loop never blocks.
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        into.append(buffer, static_cast<int>(n));
    }
}

// The first line the child writes, or nothing when it does not come in time.
QByteArray FirstLine(int fd, int timeoutMs)
{
    QByteArray text;
    QElapsedTimer clock;
    clock.start();
    // Polls in 50 ms steps until a newline arrives or the time runs out.
    while (!text.contains('\n') && clock.elapsed() < timeoutMs) {
        pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            const qsizetype before = text.size();
            Drain(fd, text);
            // A hang-up with no new bytes means the child closed its output, so no line can
            // follow.
            if (text.size() == before && (p.revents & POLLHUP))
                break;
        }
    }
    // Without a newline, indexOf gives -1 and left(-1) returns all the text read.
    return text.left(text.indexOf('\n'));
}

} // namespace

SimProcess::SimProcess() = default;

SimProcess::~SimProcess()
{
    Stop();
}

bool SimProcess::Start(const QString& link, const QString& workDir, const QStringList& options)
{
    control_ = workDir + "/sim.ctl";
    record_ = workDir + "/sim.record";
    QStringList args {"--link",   link,    "--control",   control_,
                      "--record", record_, "--record-ms", "100"};
    args += options;
    // storage owns the UTF-8 bytes, so the pointers in argv stay valid until execv. argv[0] is the
    // simulator's path.
    std::vector<QByteArray> storage {QByteArray(KARVEL_SIM_PATH)};
    for (const QString& a : args)
        storage.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    // O_CLOEXEC keeps the pipe ends out of the simulator; the copies made by dup2 do not carry the
    // flag.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return false;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execv(argv[0], argv.data());
        // Exits with status 127 if execv fails. _exit skips the atexit handlers and buffers the
        // child inherited from the parent.
        _exit(127);
    }
    // The parent closes the write ends, so its reads see end of file once the child exits.
    close(out[1]);
    close(err[1]);
    stdout_ = out[0];
    stderr_ = err[0];
    fcntl(stdout_, F_SETFL, O_NONBLOCK);
    fcntl(stderr_, F_SETFL, O_NONBLOCK);
    // On a failed fork the pipes are already stored, so Stop still closes them; pid_ stays
    // negative, so Stop never calls kill.
    if (pid_ < 0)
        return false;
    traceReader_ = std::make_unique<QSocketNotifier>(stderr_, QSocketNotifier::Read);
    QObject::connect(traceReader_.get(), &QSocketNotifier::activated,
                     [this] { Drain(stderr_, trace_); });
    return FirstLine(stdout_, 10000).startsWith("pty ") && QFileInfo::exists(link);
}

void SimProcess::Control(const QString& command)
{
    QFile pipe(control_);
    if (pipe.open(QIODevice::WriteOnly)) {
        pipe.write((command + "\n").toUtf8());
        pipe.close();
    }
}

std::map<int, QJsonObject> SimProcess::Record() const
{
    std::map<int, QJsonObject> terminals;
    QFile file(record_);
    if (!file.open(QIODevice::ReadOnly))
        return terminals;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.contains("net"))
            terminals[object.value("net").toInt()] = object;
    }
    return terminals;
}

QString SimProcess::Trace()
{
    if (stderr_ >= 0)
        Drain(stderr_, trace_);
    return QString::fromUtf8(trace_);
}

void SimProcess::Stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        QElapsedTimer clock;
        clock.start();
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (clock.elapsed() > 3000) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            QThread::msleep(10);
        }
        // Resetting pid_ makes a second Stop, such as the one in the destructor, skip the kill.
        pid_ = -1;
    }
    // The notifier is destroyed before its descriptor is closed.
    traceReader_.reset();
    for (int* fd : {&stdout_, &stderr_}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

} // namespace karvel::test
