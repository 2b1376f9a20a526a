// Prints, for the accounting path:
//  - the round trip of one AddCountLine call to an accounting server on the same session
//    bus (median, 99th percentile, worst over 10 000 calls);
//  - the ledger append of one booked change (one transaction, synchronous=FULL, on the
//    disk of the current directory, with its place in the hash chain): median and 99th
//    percentile (goal: p99 under 10 ms); the same for a row of the operator trail;
//  - the longest time the window thread was kept from its event loop while the server
//    hangs and changes keep being booked (goal: under 50 ms; polling steps run on the
//    same loop, so no polling pause can be longer);
//  - the catch-up rate of 10 000 waiting changes once the server returns, on the
//    extended interface (goal: 1 000 changes/s) and on the legacy one;
//  - the time of a full reload (FreeTerminals + LoadConfig) of four lines of thirty
//    terminals, with the part beyond the reload's specified 150 ms wait;
//  - the window thread's longest pause while 10 000 changes are refused for good and set
//    aside, with the list of the system state window kept up to date (goal: 50 ms), and
//    the catch-up when the operator sends them all again (order per terminal kept);
//  - the window thread's longest pause while another program (sqlite3) holds the ledger's
//    write lock and the lines keep booking;
//  - the ledger's bytes per change with both sinks (goal: at most 200);
//  - on a year of 5 million changes: the one-time upgrade (which chains every change), the
//    check of the whole chain (--verify-ledger; goal: 5 million changes under 30 s), the
//    archive of the year (goal: 60 s), and what a start pays to continue every terminal
//    from its last total.
// Runs itself inside a private session bus when none is given.

#include "app/account_client.h"
#include "app/change_book.h"
#include "app/main_core.h"
#include "app/set_aside_model.h"
#include "ledger/ledger_archive.h"
#include "ledger/ledger_chain.h"
#include "settings/config_keys.h"
#include "settings/config_store.h"
#include "tests/app/recorder_process.h"
#include "tests/report/ledger_rows.h"

#include <QCoreApplication>
#include <QDBusPendingCall>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <unistd.h>
#include <vector>

using namespace karvel;
using Clock = std::chrono::steady_clock;

namespace {

double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const size_t at =
        std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    return v[at];
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

bool WaitFor(const std::function<bool()>& done, int ms)
{
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > until)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

int BenchCalls(const QString& name, int calls)
{
    TAccountClient client(name, 3000);
    bool opened = false;
    QObject::connect(&client, &TAccountClient::Opened,
                     [&](const std::optional<QString>& error, const QString&) {
                         if (error)
                             std::fprintf(stderr, "bench: %s\n", qPrintable(*error));
                         opened = !error;
                     });
    client.Open();
    if (!WaitFor([&] { return opened; }, 10000))
        return 1;
    const QVariantList args =
        TAccountClient::CountArgs(12, QStringLiteral("Пшеница"), 123456.75, 12.5);
    const auto call = [&] {
        QDBusPendingCall pending = client.CallAsync(QStringLiteral("AddCountLine1"), args);
        pending.waitForFinished();
        return !pending.isError();
    };
    for (int i = 0; i < 200; ++i)
        call();
    std::vector<double> times;
    times.reserve(calls);
    for (int i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        if (!call()) {
            std::fprintf(stderr, "bench: a call failed\n");
            return 1;
        }
        times.push_back(Ms(Clock::now() - start));
    }
    std::printf(
        "AddCountLine round trip over %d calls: median %.3f ms, p99 %.3f ms, worst %.3f ms\n",
        calls, Percentile(times, 0.5), Percentile(times, 0.99),
        *std::max_element(times.begin(), times.end()));
    return 0;
}

int BenchAppend(int changes)
{
    // On the disk of the current directory, as the program's folder would be.
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/bench-ledger-XXXXXX"));
    TChangeBook book(dir.path(), QStringLiteral("bench"), {ledger::TSink::Dbus});
    if (!book.Open()) {
        std::fprintf(stderr, "bench: %s\n", qPrintable(book.LastError()));
        return 1;
    }
    std::vector<double> times;
    for (int i = 0; i < changes; ++i) {
        TLedgerChange change;
        change.line = 1 + i % 4;
        change.netNum = 1 + i % 30;
        change.product = "Пшеница";
        change.countC = 1000 + i;
        change.countD = 12.5;
        const auto start = Clock::now();
        if (!book.Book(change)) {
            std::fprintf(stderr, "bench: %s\n", qPrintable(book.LastError()));
            return 1;
        }
        times.push_back(Ms(Clock::now() - start));
    }
    std::printf("ledger append with the hash chain (one transaction, synchronous=FULL, WAL) over "
                "%d changes: median %.3f ms, p99 %.3f ms, worst %.3f ms (goal: p99 < 10 ms)\n",
                changes, Percentile(times, 0.5), Percentile(times, 0.99),
                *std::max_element(times.begin(), times.end()));
    std::vector<double> trail;
    for (int i = 0; i < changes / 4; ++i) {
        TTrailRow row;
        row.atMs = 1'767'225'600'000 + i;
        row.login = "operator";
        row.action = "doz-params";
        row.line = 1 + i % 4;
        row.netNum = 1 + i % 30;
        row.product = "Пшеница";
        row.before = "portion=50.000; limit=2.000";
        row.after = "portion=55.000; limit=2.000";
        row.outcome = "given";
        const auto start = Clock::now();
        if (!book.Ledger().AppendTrail(row)) {
            std::fprintf(stderr, "bench: %s\n", book.Ledger().LastError().c_str());
            return 1;
        }
        trail.push_back(Ms(Clock::now() - start));
    }
    std::printf("operator trail append over %zu rows: median %.3f ms, p99 %.3f ms\n", trail.size(),
                Percentile(trail, 0.5), Percentile(trail, 0.99));
    return 0;
}

// The longest time the event loop of this thread was kept from a 1 ms timer.
class TLoopProbe {
public:
    TLoopProbe()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            longest_ = std::max(longest_, Ms(now - last_));
            last_ = now;
        });
        last_ = Clock::now();
        timer_.start(1);
    }
    double Longest() const { return longest_; }

private:
    QTimer timer_;
    Clock::time_point last_;
    double longest_ = 0;
};

// A change every 20 ms, as four busy lines book them, with the longest booking.
class TSteadyBooking {
public:
    explicit TSteadyBooking(TMainCore& core) : core_(core)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            ++booked;
            const auto start = Clock::now();
            core_.AddCountLine(1 + booked % 4, "Пшеница", static_cast<uint8_t>(1 + booked % 30), 1,
                               booked, "1", "c");
            longest = std::max(longest, Ms(Clock::now() - start));
        });
        timer_.start(20);
    }
    void Stop() { timer_.stop(); }
    int booked = 0;
    double longest = 0;

private:
    TMainCore& core_;
    QTimer timer_;
};

// The system state window's list as the main window keeps it: each batch of changes set
// aside goes into the model, and the rows in view are read again.
class TListListener : public TMainListener {
public:
    void ShowState(const QStringList&) override { }
    void ShowMessage(const QString&) override { }
    void SetAsideAdded(const std::vector<int64_t>& seqs) override
    {
        if (!model)
            return;
        model->Add(seqs);
        for (int row = 0; row < std::min(30, model->rowCount()); ++row)
            (void)model->data(model->index(row, 7), Qt::DisplayRole);
    }
    void SetAsideChanged() override
    {
        if (model)
            model->Reload();
    }
    TSetAsideModel* model = nullptr;
};

// Books `changes` changes of 120 terminals into the ledger of `programDir` at once, as if
// they were booked while the server was away.
bool FillBacklog(const QString& programDir, int changes, const char* product)
{
    TChangeBook book(programDir, QStringLiteral("bench"), {ledger::TSink::Dbus});
    if (!book.Open())
        return false;
    std::vector<TLedgerChange> all;
    for (int i = 0; i < changes; ++i) {
        TLedgerChange change;
        change.bookedAtMs = 1 + i;
        change.line = 1 + i % 4;
        change.netNum = 1 + (i / 4) % 30;
        change.product = product;
        change.countC = 1000 + i;
        change.countD = 12.5;
        all.push_back(std::move(change));
    }
    return book.Ledger().AppendBatch(all);
}

// The main program's core on the store of XDG_CONFIG_HOME and a folder on this disk.
std::unique_ptr<TMainCore> StartCore(const QString& programDir, TMainListener* listener = nullptr)
{
    TCoreOptions options;
    options.programDir = programDir;
    options.storePath = TConfigStore::DefaultPath();
    options.callTimeoutMs = 1000;
    options.retryPeriodMs = 200;
    options.freeTerminalsWait = std::chrono::milliseconds(0);
    auto core = std::make_unique<TMainCore>(options, listener);
    core->FormCreate();
    return core;
}

int BenchHungServer(const QString& name, int seconds, bool hung)
{
    test::TRecorderProcess server(name, {"--addcount"});
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench-hang-XXXXXX"));
    auto core = StartCore(dir.path());
    if (!WaitFor([&] { return core->AccountServer()->Client().Ready(); }, 10000))
        return 1;
    if (hung)
        server.SetCountDelay(3600 * 1000); // takes every call, answers none
    // A change every 20 ms, as four busy lines book them; the loop's longest gap.
    TSteadyBooking booking(*core);
    TLoopProbe probe;
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    WaitFor([&] { return Clock::now() > until; }, seconds * 1000 + 1000);
    std::printf("server %s for %d s (1 s call time-out), a change booked every 20 ms (%d "
                "booked): longest window-thread gap %.1f ms%s, longest booking %.1f ms\n",
                hung ? "hanging" : "answering", seconds, booking.booked, probe.Longest(),
                hung ? " (goal: < 50 ms)" : " (the same loop without a hang, for comparison)",
                booking.longest);
    return 0;
}

int BenchCatchUp(const QString& name, bool addCount, int changes)
{
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/bench-catchup-XXXXXX"));
    {
        // Written while the server is away: they all wait in the ledger.
        TChangeBook book(dir.path(), QStringLiteral("bench"), {ledger::TSink::Dbus});
        if (!book.Open())
            return 1;
        // Filled in one transaction: this part measures the sending, not the writing.
        std::vector<TLedgerChange> all;
        for (int i = 0; i < changes; ++i) {
            TLedgerChange change;
            change.bookedAtMs = 1;
            change.line = 1 + i % 4;
            change.netNum = 1 + i % 30;
            change.product = "Пшеница";
            change.countC = 1000 + i;
            change.countD = 12.5;
            all.push_back(std::move(change));
        }
        if (!book.Ledger().AppendBatch(all))
            return 1;
    }
    test::TRecorderProcess server(name, addCount ? QStringList {"--addcount"} : QStringList {});
    const auto start = Clock::now();
    auto core = StartCore(dir.path());
    const bool done = WaitFor(
        [&] { return core->AccountServer()->Waiting() == 0 && !core->AccountServer()->Sending(); },
        600000);
    const double seconds = Ms(Clock::now() - start) / 1000;
    if (!done || server.MethodCalls().size() != changes) {
        std::fprintf(stderr, "bench: catch-up incomplete (%lld of %d)\n",
                     static_cast<long long>(server.MethodCalls().size()), changes);
        return 1;
    }
    std::printf("catch-up of %d waiting changes, %s: %.2f s, %.0f changes/s%s\n", changes,
                addCount ? "AddCount" : "legacy AddCountLineN", seconds, changes / seconds,
                addCount ? " (goal: >= 1000/s)" : "");
    return 0;
}

void WriteFullStore(const QString& progId)
{
    TConfigStore store;
    store.WriteString(kControlKey, QStringLiteral("Name"), progId);
    for (int line = 1; line <= kLines; ++line) {
        store.WriteBool(LineKey(line), QStringLiteral("TerminalType"), line % 2 == 0);
        for (int slot = 1; slot <= kSlots; ++slot) {
            store.WriteInteger(LineKey(line), QStringLiteral("NetNum%1").arg(slot), slot);
            store.WriteString(LineKey(line), QStringLiteral("NameP%1").arg(slot),
                              DefaultProductName(slot));
        }
    }
    store.Flush();
}

int BenchReload(const QString& progId, int rounds)
{
    QTemporaryDir programDir;
    WriteFullStore(progId);
    TCoreOptions options;
    options.programDir = programDir.path();
    options.storePath = TConfigStore::DefaultPath();
    TMainCore core(options);
    const QStringList messages = core.FormCreate();
    if (!messages.isEmpty() || core.LineList4().size() != kSlots) {
        std::fprintf(stderr, "bench: start-up failed: %s\n",
                     qPrintable(messages.join(QStringLiteral(" / "))));
        return 1;
    }
    std::vector<double> total, beyond;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        core.FreeTerminals();
        if (const auto error = core.LoadConfig()) {
            std::fprintf(stderr, "bench: %s\n", qPrintable(*error));
            return 1;
        }
        const double ms = Ms(Clock::now() - start);
        total.push_back(ms);
        beyond.push_back(ms - static_cast<double>(options.freeTerminalsWait.count()));
    }
    std::printf("reload of 4 lines x 30 terminals over %d rounds: median %.3f ms, worst %.3f ms; "
                "beyond the %lld ms wait: median %.3f ms, worst %.3f ms\n",
                rounds, Percentile(total, 0.5), *std::max_element(total.begin(), total.end()),
                static_cast<long long>(options.freeTerminalsWait.count()), Percentile(beyond, 0.5),
                *std::max_element(beyond.begin(), beyond.end()));
    return 0;
}

int BenchSetAsides(const QString& name, int changes)
{
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/bench-aside-XXXXXX"));
    if (!FillBacklog(dir.path(), changes, "Неизвестный"))
        return 1;
    // A server deployed without this product: it refuses every change for good.
    test::TRecorderProcess server(name, {"--addcount"});
    server.SetRefused(QStringLiteral("Неизвестный"), "org.freedesktop.DBus.Error.InvalidArgs");
    TListListener listener;
    auto core = StartCore(dir.path(), &listener);
    TSetAsideModel model([&] { return core->SetAsideSeqs(); },
                         [&](int64_t from, int limit) { return core->SetAsidePage(from, limit); });
    listener.model = &model;
    const auto start = Clock::now();
    double longest = 0;
    {
        TLoopProbe probe;
        if (!WaitFor([&] { return model.rowCount() >= changes; }, 600000)) {
            std::fprintf(stderr, "bench: %d of %d set aside\n", model.rowCount(), changes);
            return 1;
        }
        longest = probe.Longest();
    }
    const double asideMs = Ms(Clock::now() - start);
    // The product is added at the server; the operator sends them all again at once.
    server.SetRefused(QString(), QString());
    const auto again = Clock::now();
    double answerMs = 0;
    {
        TLoopProbe probe;
        const auto answer = Clock::now();
        if (core->SendAgain({}) != changes)
            return 1;
        answerMs = Ms(Clock::now() - answer);
        if (!WaitFor([&] { return server.MethodCalls().size() >= changes; }, 600000))
            return 1;
        longest = std::max(longest, probe.Longest());
    }
    const double catchUp = changes / (Ms(Clock::now() - again) / 1000);
    std::printf("%d changes refused for good and set aside in %.1f s, the state window's list "
                "kept up to date: longest window-thread gap %.1f ms (goal: < 50 ms); \"send all "
                "again\": one transaction of %.1f ms, then %.0f changes/s delivered in order per "
                "terminal\n",
                changes, asideMs / 1000, longest, answerMs, catchUp);
    return 0;
}

int BenchLockedLedger(const QString& name, int seconds)
{
    test::TRecorderProcess server(name, {"--addcount"});
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/bench-locked-XXXXXX"));
    auto core = StartCore(dir.path());
    if (!WaitFor([&] { return core->AccountServer()->Client().Ready(); }, 10000))
        return 1;
    TSteadyBooking booking(*core);
    // Another program opens a write transaction on the ledger and keeps it.
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {dir.filePath(QStringLiteral("ledger.db"))});
    if (!sqlite.waitForStarted())
        return 1;
    sqlite.write("BEGIN IMMEDIATE; INSERT INTO settings VALUES('held', 1);\n");
    TLoopProbe probe;
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    WaitFor([&] { return Clock::now() > until; }, seconds * 1000 + 1000);
    const double longest = probe.Longest();
    const int inMemory = static_cast<int>(core->Book()->InMemory());
    sqlite.write("ROLLBACK;\n.quit\n");
    sqlite.waitForFinished(5000);
    booking.Stop();
    const bool written = WaitFor([&] { return core->Book()->InMemory() == 0; }, 10000);
    std::printf("ledger held by sqlite3 in a write transaction for %d s, a change booked every "
                "20 ms (%d booked, %d waited in memory): longest window-thread gap %.1f ms, "
                "longest booking %.1f ms; all written once released: %s\n",
                seconds, booking.booked, inMemory, longest, booking.longest,
                written ? "yes" : "NO");
    return written ? 0 : 1;
}

int BenchBytesPerChange(int changes)
{
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/bench-bytes-XXXXXX"));
    const std::string path = dir.filePath(QStringLiteral("ledger.db")).toStdString();
    {
        TLedger ledger;
        // A real station's id (a UUID) and sequence numbers (microseconds since 1970).
        if (!ledger.Open(path, "0b8a6f2e-5c1d-4f7a-9e3b-2d4c6a8e0f17"))
            return 1;
        ledger.SetSinks({ledger::TSink::Dbus, ledger::TSink::Mqtt});
        std::array<double, 120> totals {};
        for (int done = 0; done < changes;) {
            std::vector<TLedgerChange> batch;
            for (int i = 0; i < 10000 && done < changes; ++i, ++done) {
                const auto s = static_cast<size_t>(done % 120);
                TLedgerChange change;
                change.bookedAtMs = 1'767'225'600'000 + int64_t {done} * 6000;
                change.utcOffsetS = 3 * 3600;
                change.line = 1 + static_cast<int>(s / 30);
                change.netNum = 1 + static_cast<int>(s % 30);
                change.product = DefaultProductName(change.netNum).toStdString();
                change.countD = 49.5 + done % 7;
                totals[s] += change.countD;
                change.countC = totals[s];
                change.countN = done / 120;
                change.slot = change.netNum;
                change.port = "COM" + std::to_string(change.line);
                batch.push_back(std::move(change));
            }
            TDeliveryOutcomes outcomes;
            if (!ledger.AppendBatch(batch))
                return 1;
            for (const TLedgerChange& change : batch)
                outcomes.delivered.push_back(change.seq);
            if (!ledger.Record(ledger::TSink::Dbus, outcomes) ||
                !ledger.Record(ledger::TSink::Mqtt, outcomes))
                return 1;
        }
    } // closed: the write-ahead log is in the file
    const double bytes = static_cast<double>(QFile(QString::fromStdString(path)).size());
    std::printf("ledger of %d changes, each delivered to both sinks (a station's UUID, "
                "Cyrillic products, 120 terminals): %.0f bytes per change (goal: <= 200)\n",
                changes, bytes / changes);
    return 0;
}

// A year of a plant of 120 terminals in a ledger an earlier version wrote: the one-time
// upgrade that learns each terminal's last total, then what a start or a reload pays to
// continue every terminal from its last booked total.
int BenchSeeding(const QString& progId, int64_t changes)
{
    // The ledger of the previous version is made once and kept: writing it takes minutes.
    const QString seedDir = QDir::tempPath() + QStringLiteral("/karvel-bench-seed-v3");
    QDir().mkpath(seedDir);
    const std::string seed = (seedDir + QStringLiteral("/ledger.db")).toStdString();
    bool reused = false;
    {
        TSqliteDb db;
        reused = db.Open(seed, true) && db.QueryInt("PRAGMA user_version") == 3 &&
            db.QueryInt("SELECT count(*) FROM changes", -1) == changes;
    }
    if (!reused) {
        std::remove(seed.c_str());
        report::testing::TLedgerRows rows(seed, report::testing::TSchema::V3);
        std::array<double, 120> totals {};
        for (int64_t i = 0; i < changes; ++i) {
            const auto s = static_cast<size_t>(i % 120);
            report::testing::TRow row;
            row.bookedAtMs = 1'735'689'600'000 + i * 6000;
            row.line = 1 + static_cast<int>(s / 30);
            row.netNum = 1 + static_cast<int>(s % 30);
            row.product = DefaultProductName(row.netNum).toStdString();
            row.countD = 50;
            totals[s] += row.countD;
            row.countC = totals[s];
            if (!rows.Add(row) || (i % 500000 == 499999 && !rows.Commit()))
                return 1;
        }
        if (!rows.Commit())
            return 1;
    }
    const QString programDir = QDir::tempPath() + QStringLiteral("/karvel-bench-seed");
    QDir(programDir).removeRecursively();
    QDir().mkpath(programDir);
    const std::string path = (programDir + QStringLiteral("/ledger.db")).toStdString();
    if (!QFile::copy(QString::fromStdString(seed), QString::fromStdString(path)))
        return 1;
    const double before = static_cast<double>(QFile(QString::fromStdString(path)).size());
    {
        const auto start = Clock::now();
        TLedger ledger;
        if (!ledger.Open(path, "bench")) {
            std::fprintf(stderr, "bench: %s\n", ledger.LastError().c_str());
            return 1;
        }
        std::printf("one-time upgrade of a ledger of the previous version, %lld changes: "
                    "%.1f s\n",
                    static_cast<long long>(changes), Ms(Clock::now() - start) / 1000);
    }
    const double after = static_cast<double>(QFile(QString::fromStdString(path)).size());
    {
        const auto start = Clock::now();
        const TChainVerdict verdict = VerifyLedgerChain(path);
        const double seconds = Ms(Clock::now() - start) / 1000;
        if (!verdict.ok) {
            std::fprintf(stderr, "bench: %s\n", VerdictText(verdict).c_str());
            return 1;
        }
        std::printf("the hash chain of %lld changes checked in %.1f s: %.0f changes/s "
                    "(goal: 5 million under 30 s)\n",
                    static_cast<long long>(verdict.changes), seconds,
                    static_cast<double>(verdict.changes) / seconds);
    }
    {
        const auto start = Clock::now();
        const TArchiveOutcome archived =
            ArchiveYear(path, 2025, 1'735'689'600'000, 1'767'225'600'000);
        if (!archived.ok) {
            std::fprintf(stderr, "bench: %s\n", archived.error.c_str());
            return 1;
        }
        std::printf("the ledger (one sink) from %.0f to %.0f bytes per change by the upgrade; "
                    "the year archived (%lld changes moved, %lld kept) in %.1f s (goal: 60 s)\n",
                    before / changes, after / changes, static_cast<long long>(archived.moved),
                    static_cast<long long>(archived.kept), Ms(Clock::now() - start) / 1000);
        const auto release = Clock::now();
        const int64_t released = ReleaseFreePages(path);
        std::printf(
            "the pages of the archived year given back in steps: %.0f MB in %.1f s; "
            "ledger %.1f MB, archive %.0f MB\n",
            static_cast<double>(released) / 1e6, Ms(Clock::now() - release) / 1000,
            static_cast<double>(QFile(QString::fromStdString(path)).size()) / 1e6,
            static_cast<double>(QFile(programDir + QStringLiteral("/ledger-2025.db")).size()) /
                1e6);
    }
    std::vector<double> reads;
    {
        TLedger ledger;
        if (!ledger.Open(path, "bench"))
            return 1;
        for (int i = 0; i < 20; ++i) {
            const auto start = Clock::now();
            const auto marks = ledger.Terminals();
            reads.push_back(Ms(Clock::now() - start));
            if (marks.size() != 120) {
                std::fprintf(stderr, "bench: %zu marks, not 120\n", marks.size());
                return 1;
            }
        }
    }
    WriteFullStore(progId);
    TCoreOptions options;
    options.programDir = programDir;
    options.storePath = TConfigStore::DefaultPath();
    options.freeTerminalsWait = std::chrono::milliseconds(0);
    const auto startUp = Clock::now();
    TMainCore core(options);
    if (!core.FormCreate().isEmpty())
        return 1;
    const double startMs = Ms(Clock::now() - startUp);
    int seeded = 0;
    for (int line = 1; line <= kLines; ++line)
        for (const auto& terminal : core.LineList(line))
            seeded += terminal->BreakOpen ? 1 : 0;
    std::vector<double> reloads;
    for (int i = 0; i < 20; ++i) {
        const auto start = Clock::now();
        core.FreeTerminals();
        if (core.LoadConfig())
            return 1;
        reloads.push_back(Ms(Clock::now() - start));
    }
    std::printf("seeding 120 terminals from a ledger of %lld changes: the marks read in median "
                "%.3f ms (worst %.3f ms); start-up with the ledger %.1f ms (%d terminals "
                "continue from their booked total); reload median %.3f ms, worst %.3f ms "
                "(goal: seeding under 50 ms)\n",
                static_cast<long long>(changes), Percentile(reads, 0.5),
                *std::max_element(reads.begin(), reads.end()), startMs, seeded,
                Percentile(reloads, 0.5), *std::max_element(reloads.begin(), reloads.end()));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        std::vector<char*> args {const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
        args.insert(args.end(), argv, argv + argc);
        args.push_back(nullptr);
        ::execvp("dbus-run-session", args.data());
        std::perror("bench: dbus-run-session");
        return 1;
    }
    QCoreApplication app(argc, argv);
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    const QString name = QStringLiteral("KarvelT.Bench");
    test::TRecorderProcess server(name);
    if (!server.Running()) {
        std::fprintf(stderr, "bench: the recording server did not start\n");
        return 1;
    }
    const int calls = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 10000;
    // A third argument "ledger": only the ledger's parts (append, upgrade, chain, archive).
    const bool ledgerOnly = argc > 3 && QByteArray(argv[3]) == "ledger";
    if (!ledgerOnly && BenchCalls(name, calls) != 0)
        return 1;
    if (BenchAppend(2000) != 0)
        return 1;
    const int64_t seedChanges = argc > 2 ? QString::fromLocal8Bit(argv[2]).toLongLong() : 5'000'000;
    if (ledgerOnly)
        return BenchSeeding(name, seedChanges);
    // Each part names its own server, as the store names it.
    const auto withServer = [](const QString& progId) {
        WriteFullStore(progId);
        return progId;
    };
    if (BenchHungServer(withServer(QStringLiteral("KarvelT.BenchHang")), 10, true) != 0 ||
        BenchHungServer(withServer(QStringLiteral("KarvelT.BenchAnswer")), 10, false) != 0)
        return 1;
    if (BenchCatchUp(withServer(QStringLiteral("KarvelT.BenchTwo")), true, 10000) != 0)
        return 1;
    if (BenchCatchUp(withServer(QStringLiteral("KarvelT.BenchOne")), false, 10000) != 0)
        return 1;
    if (BenchReload(withServer(name), 20) != 0)
        return 1;
    if (BenchSetAsides(withServer(QStringLiteral("KarvelT.BenchAside")), 10000) != 0 ||
        BenchLockedLedger(withServer(QStringLiteral("KarvelT.BenchLocked")), 3) != 0 ||
        BenchBytesPerChange(200000) != 0)
        return 1;
    return BenchSeeding(withServer(name), seedChanges);
}
