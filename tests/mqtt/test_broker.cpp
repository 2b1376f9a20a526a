/*
 * Runs mosquitto as a child process for the tests, on a loopback port chosen once at construction,
 * so every restart listens at the same address. Start writes a config into the broker's directory
 * with persistence kept there, then launches the broker. As options ask, it adds a password file,
 * an ACL and TLS certificates, each made once with mosquitto_passwd or openssl and reused later.
 * It then waits until the port accepts a connection or the process ends. Stop signals the process
 * and drops it, but the directory and its persistence store remain, so a broker started again
 * finds earlier sessions. SetAcl rewrites the ACL file and makes a running broker reload it with
 * SIGHUP.
 */
#include "tests/mqtt/test_broker.h"

#include "tests/support/wait.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace karvel::test {

namespace {

// Port and address in network byte order; port 0 lets bind choose one.
sockaddr_in Loopback(int port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Output is merged so a failure logs everything the tool printed. A timeout after 30 s or a
// non-zero exit both count as failure.
bool Run(const QString& program, const QStringList& args, const QString& dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), p.readAll().constData());
        return false;
    }
    return true;
}

} // namespace

// A TCP connect that succeeds shows something listens on the port; the socket is closed at once.
bool PortOpen(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = Loopback(port);
    const bool open = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return open;
}

// Binding to port 0 makes the kernel pick an unused port, which getsockname reads back. The socket
// is closed so the broker can bind that port itself.
int TTestBroker::FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// The port is chosen here and never again, so Stop followed by Start reuses it.
TTestBroker::TTestBroker(TBrokerOptions options) : options_(std::move(options))
{
    port_ = FreePort();
}

TTestBroker::~TTestBroker()
{
    Stop();
}

QString TTestBroker::CaFile() const
{
    return QDir(Dir()).filePath(QStringLiteral("ca.crt"));
}

QString TTestBroker::Log() const
{
    QFile f(QDir(Dir()).filePath(QStringLiteral("broker.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool TTestBroker::MakeCertificates()
{
    const QString d = Dir();
    QFile ext(QDir(d).filePath(QStringLiteral("san.ext")));
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write("subjectAltName=IP:127.0.0.1\n");
    ext.close();
    const QString ssl = QStringLiteral("openssl");
    return Run(ssl,
               {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                "/CN=karvel test CA", "-keyout", "ca.key", "-out", "ca.crt"},
               d) &&
        Run(ssl,
            {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
             "server.key", "-out", "server.csr"},
            d) &&
        Run(ssl,
            {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
             "-CAcreateserial", "-days", "2", "-extfile", "san.ext", "-out", "server.crt"},
            d);
}

bool TTestBroker::WriteConfig()
{
    const QDir d(Dir());
    QString conf;
    conf += QStringLiteral("listener %1 127.0.0.1\n").arg(port_);
    // Started by root the broker would become "mosquitto" and lose the test's files.
    if (const passwd* me = ::getpwuid(::getuid()))
        conf += QStringLiteral("user %1\n").arg(QString::fromLocal8Bit(me->pw_name));
    // Persistence in the broker's own directory is what carries kept sessions and their queued
    // messages across Stop and Start.
    conf += QStringLiteral("persistence true\npersistence_location %1/\n").arg(Dir());
    // Saving every second and on each change, unless broker defaults are asked for.
    if (options_.saveOften && !options_.brokerDefaults)
        conf += QStringLiteral("autosave_interval 1\nautosave_on_changes true\n");
    conf += QStringLiteral("log_dest file %1\nlog_type all\n").arg(d.filePath("broker.log"));
    // In mosquitto a value of 0 lifts these limits, so a burst of hundreds of messages is neither
    // queued out nor held back.
    if (!options_.brokerDefaults)
        conf += QStringLiteral("max_queued_messages 0\nmax_inflight_messages 0\n");
    if (!options_.acl.isEmpty()) {
        const QString acl = d.filePath(QStringLiteral("acl"));
        QFile file(acl);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        file.write(options_.acl.toUtf8());
        conf += QStringLiteral("acl_file %1\n").arg(acl);
    }
    if (options_.user.isEmpty()) {
        conf += QStringLiteral("allow_anonymous true\n");
    } else {
        const QString passwords = d.filePath(QStringLiteral("passwords"));
        // The password file is made on the first Start only; later Starts reuse it.
        if (!QFile::exists(passwords) &&
            !Run(QStringLiteral("mosquitto_passwd"),
                 {"-b", "-c", passwords, options_.user, options_.password}, Dir()))
            return false;
        conf += QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(passwords);
    }
    if (options_.tls) {
        // Certificates are made once, on the first TLS start; the existing CA file is taken as the
        // sign that they exist.
        if (!QFile::exists(CaFile()) && !MakeCertificates())
            return false;
        conf += QStringLiteral("cafile %1\ncertfile %2\nkeyfile %3\n")
                    .arg(CaFile(), d.filePath("server.crt"), d.filePath("server.key"));
    }
    QFile f(d.filePath(QStringLiteral("mosquitto.conf")));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(conf.toUtf8());
    return true;
}

// Returns true at once for a broker already running, so extra calls are harmless.
bool TTestBroker::Start()
{
    if (Running())
        return true;
    if (!dir_.isValid() || !WriteConfig())
        return false;
    process_ = std::make_unique<QProcess>();
    // A test that dies (a sanitizer's halt) takes its broker with it.
    process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(QStringLiteral("mosquitto"),
                    {QStringLiteral("-c"), QDir(Dir()).filePath(QStringLiteral("mosquitto.conf"))});
    if (!process_->waitForStarted(5000))
        return false;
    // The wait ends as soon as the port opens or the process exits. The final Running check makes
    // a broker that exited, as on a bad config, count as a failure.
    return WaitUntil([this] { return PortOpen(port_) || !Running(); }, 10000) && Running();
}

// SIGKILL when kill is true, otherwise SIGTERM, which lets mosquitto shut down in order. Resetting
// process_ makes Running false, so a later Start launches a new process.
void TTestBroker::Stop(bool kill)
{
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(process_->processId()), kill ? SIGKILL : SIGTERM);
        process_->waitForFinished(10000);
    }
    process_.reset();
}

// The ACL is kept in options_ too, so a later WriteConfig names it. The result is false when no
// broker is running to reload it.
bool TTestBroker::SetAcl(const QString& acl)
{
    options_.acl = acl;
    QFile file(QDir(Dir()).filePath(QStringLiteral("acl")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(acl.toUtf8());
    file.close();
    return Running() && ::kill(static_cast<pid_t>(process_->processId()), SIGHUP) == 0;
}

bool TTestBroker::Running() const
{
    return process_ && process_->state() == QProcess::Running;
}

} // namespace karvel::test
