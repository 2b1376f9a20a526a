/*
 * Starts a private PostgreSQL cluster for a test with the newest installed server binaries and
 * drives it only through their command-line tools. Start writes the password file, runs initdb,
 * starts the server with pg_ctl on a loopback port the kernel chose, and creates the database,
 * returning each step's failure as text. Run executes every tool with the password in the
 * environment, through runuser when the cluster has another owner; Query hands SQL to psql, and
 * Stop shuts the server down once.
 */
#include "tests/support/test_postgres.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QVersionNumber>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace karvel::test {

namespace {

// Each folder under /usr/lib/postgresql is read as a version; of those holding an initdb the
// highest wins, so with 15 and 16 installed the 16 binaries are used. Empty when none is found.
QString NewestBinDir()
{
    QString best;
    QVersionNumber bestVersion;
    for (const QString& v :
         QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(v);
        const QVersionNumber version = QVersionNumber::fromString(v);
        if (QFile::exists(bin + QStringLiteral("/initdb")) &&
            (best.isEmpty() || version > bestVersion)) {
            best = bin;
            bestVersion = version;
        }
    }
    return best;
}

// Binding port 0 makes the kernel pick a free port, which getsockname reports; the socket is
// closed again and the number returned, or 0 when binding failed.
int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

} // namespace

TTestPostgres::TTestPostgres() = default;

TTestPostgres::~TTestPostgres()
{
    Stop();
}

QString TTestPostgres::Run(const QString& program, const QStringList& args, int timeoutMs,
                           bool* ok) const
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), Password());
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir_.path());
    // When the cluster has an owner, the program runs as that user through runuser.
    if (owner_.isEmpty())
        p.start(program, args);
    else
        p.start(QStringLiteral("runuser"),
                QStringList {QStringLiteral("-u"), owner_, QStringLiteral("--"), program} + args);
    // Success needs all three: finished within the timeout, no crash, and exit code 0.
    const bool done =
        p.waitForFinished(timeoutMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!done && p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(2000);
    }
    if (ok)
        *ok = done;
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // On failure the error output is appended, which is what callers cut their messages from.
    return done ? out : out + QString::fromUtf8(p.readAllStandardError());
}

QString TTestPostgres::Start()
{
    bin_ = NewestBinDir();
    if (bin_.isEmpty())
        return QStringLiteral("PostgreSQL is not installed (Debian: apt-get install postgresql)");
    if (!dir_.isValid())
        return QStringLiteral("no temporary folder");
    // Everything the server writes is in one folder its user owns.
    const QString home = dir_.filePath(QStringLiteral("pg"));
    const QString data = home + QStringLiteral("/data");
    const QString pwFile = dir_.filePath(QStringLiteral("password"));
    QFile pw(pwFile);
    if (!pw.open(QIODevice::WriteOnly) || pw.write(Password().toUtf8()) < 0)
        return QStringLiteral("cannot write the password file");
    pw.close();
    QDir().mkpath(home);
    // PostgreSQL will not run as root, so the cluster goes to nobody: the temporary folder is
    // opened for others to enter and read, and the password file and server folder are handed
    // over.
    if (::geteuid() == 0) {
        owner_ = QStringLiteral("nobody");
        QFile::setPermissions(dir_.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                  QFileDevice::ExeOther);
        QProcess::execute(QStringLiteral("chown"), {QStringLiteral("nobody"), pwFile});
        QProcess::execute(QStringLiteral("chown"), {QStringLiteral("nobody"), home});
    }
    bool ok = false;
    const QString init =
        Run(bin_ + QStringLiteral("/initdb"),
            {QStringLiteral("-D"), data, QStringLiteral("-U"), User(),
             QStringLiteral("--auth=scram-sha-256"), QStringLiteral("--pwfile=") + pwFile,
             QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-sync"),
             QStringLiteral("--locale=C.UTF-8")},
            120000, &ok);
    if (!ok)
        return QStringLiteral("initdb failed: ") + init.right(400);
    port_ = FreeLoopbackPort();
    Run(bin_ + QStringLiteral("/pg_ctl"),
        {QStringLiteral("-D"), data, QStringLiteral("-l"), home + QStringLiteral("/server.log"),
         QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"),
         QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -F -c max_connections=50")
             .arg(port_)
             .arg(home),
         QStringLiteral("start")},
        90000, &ok);
    if (!ok) {
        QFile log(home + QStringLiteral("/server.log"));
        log.open(QIODevice::ReadOnly);
        return QStringLiteral("the PostgreSQL server did not start: ") +
            QString::fromUtf8(log.readAll()).right(400);
    }
    // Marked running before createdb, so a failing createdb still leaves the server for Stop to
    // shut down.
    running_ = true;
    const QString made = Run(bin_ + QStringLiteral("/createdb"),
                             {QStringLiteral("-h"), Host(), QStringLiteral("-p"),
                              QString::number(port_), QStringLiteral("-U"), User(), Database()},
                             60000, &ok);
    if (!ok)
        return QStringLiteral("createdb failed: ") + made.right(400);
    return {};
}

void TTestPostgres::Stop()
{
    if (!running_)
        return;
    // Cleared first, so a second Stop, such as the destructor's after an explicit one, does
    // nothing.
    running_ = false;
    Run(bin_ + QStringLiteral("/pg_ctl"),
        {QStringLiteral("-D"), dir_.filePath(QStringLiteral("pg/data")), QStringLiteral("-m"),
         QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")},
        60000, nullptr);
}

QString TTestPostgres::Query(const QString& sql, bool* ok) const
{
    // -X skips psqlrc, -A and -t give unaligned rows without headers, fields are tab-separated,
    // and ON_ERROR_STOP makes a failing statement exit non-zero, so ok turns false.
    return Run(bin_ + QStringLiteral("/psql"),
               {QStringLiteral("-h"), Host(), QStringLiteral("-p"), QString::number(port_),
                QStringLiteral("-U"), User(), QStringLiteral("-d"), Database(),
                QStringLiteral("-X"), QStringLiteral("-A"), QStringLiteral("-t"),
                QStringLiteral("-F"), QStringLiteral("\t"), QStringLiteral("-v"),
                QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-c"), sql},
               60000, ok);
}

} // namespace karvel::test
