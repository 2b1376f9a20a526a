#pragma once
// Delivers the changes of the ledger to the accounting object on the bus, oldest first,
// and records the outcome of each in the ledger. Nothing here waits: every call answers
// through the event loop.
//
// Order: a change of a terminal is offered only once the server answered the previous
// change of the same terminal (a change set aside does not hold back the later ones).
// Changes of different terminals go out side by side.
//
// The outcome of a failed call decides what comes next:
//  - transient (no answer, no server, an object gone with its server): the change stays
//    waiting, later changes wait behind it, and it is offered again after a pause that
//    grows up to 30 s; a server taking the name on the bus ends the pause at once;
//  - the server's own error: that terminal waits a growing pause, the others go on; the
//    third time the change is set aside;
//  - permanent (no such method, arguments the server cannot take): the change is set
//    aside with its error, and the next change of the terminal goes at once.
// A server that offers the extended interface gets AddCount with the change's identity,
// several calls under way at a time, each bounded by the client's time-out. One that does
// not gets AddCountLine<N>, one call at a time and without a time-out: it cannot tell a
// change sent again, so a change is offered again only when the call failed or the server
// left the bus. A call that takes longer than the time-out is reported as slow.

#include "app/account_client.h"
#include "app/change_book.h"
#include "ledger/delivery_marks.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace karvel {

class TDbusSink : public QObject {
    Q_OBJECT
public:
    static constexpr int kWindow = 32; // AddCount calls under way at a time
    static constexpr int kBatch = 256; // waiting rows read from the ledger at a time
    static constexpr int kMarkEveryMs = 20; // outcomes are written this often

    TDbusSink(std::unique_ptr<TAccountClient> client, TChangeBook& book, int firstPauseMs,
              QObject* parent = nullptr);
    ~TDbusSink() override;

    // Makes the object at start-up (without waiting); StartFailed tells when that fails.
    void Start();
    // Something new waits in the ledger, or the sink should look again.
    void Wake();
    // The operator sent changes again: they are looked for from the start of the ledger.
    void Rescan();
    // The connection string handed to Connect once, right after the first object is
    // made and before any change.
    void SetConnection(const QString& connection);

    // Changes not yet taken by the server: waiting in the ledger or kept in memory.
    int64_t Waiting();
    bool Sending() const { return !inFlight_.empty() || connecting_; }
    // A call has waited longer than the time-out and is still awaited.
    bool Slow() const { return slow_; }
    TAccountClient& Client() { return *client_; }

    using TSetAsideBatch = std::vector<std::pair<TLedgerChange, QString>>;

signals:
    // The first failure of an outage (the change, the error).
    void OutageBegan(const TLedgerChange& change, const QString& error);
    // Every change kept during the outage went out.
    void Recovered();
    // Changes were set aside (written in the ledger), in the order of their refusal.
    void ChangesSetAside(const TSetAsideBatch& batch);
    // A call became slow (true, with its change), or the slow call was answered (false).
    void SlowChanged(bool slow, const TLedgerChange& change);
    // The object could not be made at start-up.
    void StartFailed(const QString& error);
    // The Connect call failed.
    void ConnectFailed(const QString& error);
    // The outcome of calls could not be written to the ledger (once per run of failures).
    void LedgerTrouble(const QString& error);

private:
    using TKey = std::pair<int, int>; // line, network number
    struct TCall {
        TLedgerDelivery delivery;
        QElapsedTimer started;
    };

    static TKey KeyOf(const TLedgerChange& change) { return {change.line, change.netNum}; }
    void Pump();
    void PumpOnce();
    void SendReady(size_t window);
    bool TerminalFree(const TKey& key) const;
    void Opened(const std::optional<QString>& error, const QString& errorName);
    void SendConnect();
    bool Refill();
    void Send(const TLedgerDelivery& delivery);
    void Answered(int64_t seq, const QDBusMessage& reply);
    void Refused(const TLedgerDelivery& delivery, const QString& error, const QString& name);
    void SetAside(const TLedgerChange& change, const QString& error);
    void Transient(const TLedgerChange& change, const QString& error);
    void HoldTerminal(const TLedgerChange& change, const QString& error, int failures);
    void ReleaseHolds();
    void ServerGone();
    void CheckSlow();
    void StartPause();
    bool WriteMarks();

    std::unique_ptr<TAccountClient> client_;
    TChangeBook& book_;
    TDeliveryMarks marks_;
    int firstPauseMs_;
    QTimer pause_;
    int failures_ = 0; // transient failures in a row
    bool halted_ = false; // a transient failure: no new call until the pause is over
    bool outage_ = false; // reported through OutageBegan, not yet recovered
    std::optional<QString> connection_;
    bool connecting_ = false;
    bool starting_ = false; // the start-up's object is being made
    std::deque<TLedgerDelivery> queue_; // read from the ledger, not yet sent
    std::map<int64_t, TCall> inFlight_;
    std::map<TKey, int> terminalsInFlight_;
    std::map<TKey, qint64> heldUntil_; // terminals pausing after the server's own error
    QElapsedTimer clock_;
    QTimer holdTimer_;
    int64_t lastQueued_ = 0; // the highest seq read into the queue or sent
    std::map<int64_t, int> ownErrors_; // the server's own errors per change, this run
    bool pumping_ = false;
    QTimer marksTimer_;
    TSetAsideBatch asideUnreported_; // set aside, told once their marks are written
    QTimer slowTimer_;
    bool slow_ = false;
};

} // namespace karvel

Q_DECLARE_METATYPE(karvel::TLedgerChange)
Q_DECLARE_METATYPE(karvel::TDbusSink::TSetAsideBatch)
