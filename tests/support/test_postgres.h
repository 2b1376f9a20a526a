#pragma once
// A real PostgreSQL server for a test: its own cluster in a temporary folder, on a free
// port of 127.0.0.1, with a password user and a database, stopped at the end. The server
// refuses to run as root: run as root, the cluster belongs to the user "nobody".

#include <QString>
#include <QTemporaryDir>

namespace karvel::test {

class TTestPostgres {
public:
    TTestPostgres();
    ~TTestPostgres();
    TTestPostgres(const TTestPostgres&) = delete;
    TTestPostgres& operator=(const TTestPostgres&) = delete;

    // Empty when the server runs; otherwise why it cannot (a test skips with it).
    QString Start();
    void Stop();

    int Port() const { return port_; }
    static QString Host() { return QStringLiteral("127.0.0.1"); }
    static QString User() { return QStringLiteral("karvel"); }
    static QString Password() { return QStringLiteral("weigh-and-count"); }
    static QString Database() { return QStringLiteral("karvel"); }
    // Runs SQL with psql; its output (tab-separated, no headers) or empty with ok false.
    QString Query(const QString& sql, bool* ok = nullptr) const;

private:
    QString Run(const QString& program, const QStringList& args, int timeoutMs, bool* ok) const;

    QTemporaryDir dir_;
    QString bin_;
    QString owner_; // empty: the test's own user
    int port_ = 0;
    bool running_ = false;
};

} // namespace karvel::test
