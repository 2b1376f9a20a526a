#include "app/account_sink.h"

#include "app/account_error.h"

#include <QDBusPendingCallWatcher>

#include <algorithm>
#include <set>
#include <utility>

namespace karvel {

namespace {

constexpr size_t kQueueMax = 8 * TDbusSink::kBatch; // read ahead while terminals wait
constexpr int kTroubleRetryMs = 1000; // a ledger that failed is tried again this often
constexpr int kBusyRetryMs = 100; // a ledger locked by another program, this often

// The reports' arguments, for listeners that take them through a queued connection.
const bool kTypesRegistered = [] {
    qRegisterMetaType<TLedgerChange>();
    qRegisterMetaType<TDbusSink::TSetAsideBatch>();
    return true;
}();

QString ErrorName(const QDBusMessage& reply)
{
    return reply.type() == QDBusMessage::ErrorMessage
        ? reply.errorName()
        : QStringLiteral("org.freedesktop.DBus.Error.NoReply");
}

QString ErrorText(const QDBusMessage& reply)
{
    return reply.type() == QDBusMessage::ErrorMessage
        ? AccountErrorText(QDBusError(reply))
        : AccountErrorText(kServerUnavailable, QString());
}

} // namespace

TDbusSink::TDbusSink(std::unique_ptr<TAccountClient> client, TChangeBook& book, int firstPauseMs,
                     QObject* parent)
    : QObject(parent), client_(std::move(client)), book_(book),
      marks_(book.Ledger(), ledger::TSink::Dbus), firstPauseMs_(firstPauseMs)
{
    clock_.start();
    pause_.setSingleShot(true);
    connect(&pause_, &QTimer::timeout, this, &TDbusSink::Pump);
    marksTimer_.setSingleShot(true);
    marksTimer_.setInterval(kMarkEveryMs);
    connect(&marksTimer_, &QTimer::timeout, this, [this] {
        if (WriteMarks())
            Pump();
    });
    holdTimer_.setSingleShot(true);
    connect(&holdTimer_, &QTimer::timeout, this, &TDbusSink::ReleaseHolds);
    slowTimer_.setSingleShot(true);
    connect(&slowTimer_, &QTimer::timeout, this, &TDbusSink::CheckSlow);
    connect(client_.get(), &TAccountClient::Opened, this, &TDbusSink::Opened);
    // A server that (re)appears on the bus ends the pause: the changes go at once.
    connect(client_.get(), &TAccountClient::ServerAppeared, this, [this] {
        if (pause_.isActive()) {
            pause_.stop();
            Pump();
        }
    });
    connect(client_.get(), &TAccountClient::ServerGone, this, &TDbusSink::ServerGone);
}

TDbusSink::~TDbusSink()
{
    // Answers already in are written now, so the next start does not send them again.
    marks_.Write();
}

void TDbusSink::Start()
{
    if (client_->Ready() || client_->Opening())
        return;
    starting_ = true;
    client_->Open();
}

void TDbusSink::Wake()
{
    Pump();
}

void TDbusSink::Rescan()
{
    queue_.clear();
    lastQueued_ = 0;
    Pump();
}

void TDbusSink::SetConnection(const QString& connection)
{
    connection_ = connection;
}

int64_t TDbusSink::Waiting()
{
    int64_t waiting = static_cast<int64_t>(book_.InMemory());
    if (book_.IsOpen())
        waiting +=
            book_.Ledger().CountInState(ledger::TSink::Dbus, ledger::TDeliveryState::Waiting) -
            static_cast<int64_t>(marks_.Settled());
    return std::max<int64_t>(waiting, 0);
}

void TDbusSink::Pump()
{
    if (pumping_ || halted_ || pause_.isActive() || connecting_ || client_->Opening())
        return;
    pumping_ = true;
    PumpOnce();
    pumping_ = false;
}

void TDbusSink::PumpOnce()
{
    if (!book_.FlushMemory() && !book_.IsOpen())
        return; // nothing can be read; the next booked change tries the ledger again
    if (!client_->Ready()) {
        if (!inFlight_.empty())
            return; // the answers still under way come first
        if (!connection_ && queue_.empty() && !Refill())
            return; // nothing to send: no object needed yet
        client_->Open();
        return;
    }
    if (connection_) {
        SendConnect();
        return;
    }
    // A server without identities gets the next change only once the outcome of the
    // previous one is on the disk: a crash then repeats at most the one under way.
    if (!client_->HasAddCount() && !marks_.Empty() && !WriteMarks())
        return;
    SendReady(client_->HasAddCount() ? kWindow : 1);
    if (inFlight_.empty() && queue_.empty() && !marks_.Empty()) {
        marksTimer_.stop();
        WriteMarks(); // nothing under way: the last outcomes are written now
    }
    if (inFlight_.empty() && queue_.empty() && heldUntil_.empty() && outage_) {
        outage_ = false;
        emit Recovered();
    }
}

bool TDbusSink::TerminalFree(const TKey& key) const
{
    if (terminalsInFlight_.contains(key))
        return false;
    const auto held = heldUntil_.find(key);
    return held == heldUntil_.end() || held->second <= clock_.elapsed();
}

void TDbusSink::SendReady(size_t window)
{
    // The queue is in the ledger's order: a terminal whose change is under way, pausing,
    // or passed over here keeps its later changes back.
    do {
        std::set<TKey> passed;
        for (auto it = queue_.begin(); it != queue_.end() && inFlight_.size() < window;) {
            const TKey key = KeyOf(it->change);
            if (passed.contains(key) || !TerminalFree(key)) {
                passed.insert(key);
                ++it;
                continue;
            }
            passed.insert(key);
            const TLedgerDelivery next = std::move(*it);
            it = queue_.erase(it);
            Send(next);
        }
    } while (inFlight_.size() < window && Refill());
}

void TDbusSink::Opened(const std::optional<QString>& error, const QString& name)
{
    const bool atStart = std::exchange(starting_, false);
    if (error && atStart)
        emit StartFailed(*error);
    if (!error) {
        Pump();
        return;
    }
    (void)name; // whatever the reason, the object is tried again after the pause
    ++failures_;
    if (queue_.empty())
        Refill();
    if (!outage_ && !queue_.empty()) {
        outage_ = true;
        emit OutageBegan(queue_.front().change, *error);
    }
    StartPause();
}

void TDbusSink::SendConnect()
{
    connecting_ = true;
    const QString connection = *connection_;
    connection_.reset();
    auto* watcher = new QDBusPendingCallWatcher(
        client_->CallAsync(QStringLiteral("Connect"), {connection}), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        connecting_ = false;
        const QDBusMessage reply = w->reply();
        if (reply.type() != QDBusMessage::ReplyMessage)
            emit ConnectFailed(ErrorText(reply));
        Pump();
    });
}

bool TDbusSink::Refill()
{
    if (!book_.IsOpen() || queue_.size() >= kQueueMax)
        return false;
    // Nothing under way: read from the start, so that a change sent again by the
    // operator, or one that failed, is found in its place.
    if (inFlight_.empty() && queue_.empty())
        lastQueued_ = 0;
    for (;;) {
        const auto rows = book_.Ledger().Waiting(ledger::TSink::Dbus, lastQueued_, kBatch);
        if (rows.empty())
            return false;
        bool added = false;
        for (const TLedgerDelivery& row : rows) {
            lastQueued_ = std::max(lastQueued_, row.change.seq);
            if (marks_.Holds(row.change.seq) || inFlight_.contains(row.change.seq))
                continue;
            queue_.push_back(row);
            added = true;
        }
        if (added)
            return true;
    }
}

void TDbusSink::Send(const TLedgerDelivery& delivery)
{
    const TLedgerChange& c = delivery.change;
    const QString product = QString::fromStdString(c.product);
    const auto netNum = static_cast<uint8_t>(c.netNum);
    QDBusPendingCall call = client_->HasAddCount()
        ? client_->CallAsync(
              QString::fromLatin1(TAccountClient::kDispatch2Interface), QStringLiteral("AddCount"),
              TAccountClient::AddCountArgs(c.line, netNum, product, c.countC, c.countD,
                                           QString::fromStdString(c.changeId)))
        : client_->CallAwaited(QStringLiteral("AddCountLine%1").arg(c.line),
                               TAccountClient::CountArgs(netNum, product, c.countC, c.countD));
    if (!client_->HasAddCount() && !slowTimer_.isActive())
        slowTimer_.start(std::max(client_->TimeoutMs(), 1));
    TCall& started = inFlight_[c.seq];
    started.delivery = delivery;
    started.started.start();
    ++terminalsInFlight_[KeyOf(c)];
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    const int64_t seq = c.seq;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, seq](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                Answered(seq, w->reply());
            });
}

void TDbusSink::Answered(int64_t seq, const QDBusMessage& reply)
{
    const auto it = inFlight_.find(seq);
    if (it == inFlight_.end())
        return; // given up when its server left the bus
    const TLedgerDelivery delivery = std::move(it->second.delivery);
    inFlight_.erase(it);
    const TKey key = KeyOf(delivery.change);
    if (--terminalsInFlight_[key] <= 0)
        terminalsInFlight_.erase(key);
    if (inFlight_.empty()) {
        slowTimer_.stop();
        if (std::exchange(slow_, false))
            emit SlowChanged(false, delivery.change);
    }
    if (reply.type() == QDBusMessage::ReplyMessage) {
        ownErrors_.erase(seq);
        marks_.Delivered(seq);
        // A server that keeps the chain head gets the one this change left, once it has the
        // change; nobody waits for its answer.
        if (const std::string head = ChainHeadOf(delivery.change);
            client_->HasChainHead() && !head.empty())
            client_->CallAsync(
                QString::fromLatin1(TAccountClient::kChainInterface), QStringLiteral("ChainHead"),
                {QString::fromStdString(delivery.change.changeId), QString::fromStdString(head)});
        if (client_->HasAddCount() && !marksTimer_.isActive())
            marksTimer_.start(kMarkEveryMs); // written together, every few milliseconds
        if (!halted_)
            failures_ = 0;
    } else {
        Refused(delivery, ErrorText(reply), ErrorName(reply));
    }
    if (halted_) {
        if (inFlight_.empty()) {
            // Every answer is in: the rest goes after the pause, from the first change
            // still waiting.
            queue_.clear();
            StartPause();
        }
        return;
    }
    Pump();
}

bool TDbusSink::WriteMarks()
{
    switch (marks_.Write()) {
    case TDeliveryMarks::TResult::Written:
        if (!asideUnreported_.empty()) {
            const TSetAsideBatch batch = std::exchange(asideUnreported_, {});
            emit ChangesSetAside(batch);
        }
        return true;
    case TDeliveryMarks::TResult::Busy:
        // Another program holds the ledger for a moment: tried again shortly; meanwhile
        // the changes concerned are not offered again.
        marksTimer_.start(kBusyRetryMs);
        return false;
    case TDeliveryMarks::TResult::Failed:
        if (marks_.TroubleIsNew())
            emit LedgerTrouble(QString::fromStdString(marks_.Error()));
        marksTimer_.start(kTroubleRetryMs);
        return false;
    }
    return false;
}

void TDbusSink::Refused(const TLedgerDelivery& delivery, const QString& error, const QString& name)
{
    if (TAccountClient::IsGoneError(name))
        client_->MarkGone();
    const TLedgerChange& change = delivery.change;
    switch (FailureKind(name)) {
    case TFailureKind::Permanent:
        SetAside(change, error);
        return;
    case TFailureKind::ServerOwn: {
        // Counted apart from time-outs and outages, which say nothing of the change.
        const int failures = ++ownErrors_[change.seq];
        if (failures >= kServerErrorAttempts) {
            ownErrors_.erase(change.seq);
            SetAside(change, error);
            return;
        }
        HoldTerminal(change, error, failures);
        return;
    }
    case TFailureKind::Transient:
        Transient(change, error);
        return;
    }
}

void TDbusSink::SetAside(const TLedgerChange& change, const QString& error)
{
    // Told with the others of the moment once the ledger has them: thousands of refusals
    // in a row are a few writes and a few updates of the window, not one each.
    marks_.SetAside(change.seq, error.toStdString());
    asideUnreported_.emplace_back(change, error);
    if (!marksTimer_.isActive())
        marksTimer_.start(kMarkEveryMs);
}

void TDbusSink::Transient(const TLedgerChange& change, const QString& error)
{
    // Written with the other failures of this round when the pause starts: the calls
    // under way time out together, and one write to the disk is enough for them.
    marks_.Failed(change.seq, error.toStdString());
    if (!halted_)
        ++failures_;
    halted_ = true;
    if (!outage_) {
        outage_ = true;
        emit OutageBegan(change, error);
    }
}

void TDbusSink::HoldTerminal(const TLedgerChange& change, const QString& error, int failures)
{
    // The server is there and answers: only this terminal waits (its later changes
    // behind this one), the other terminals go on.
    marks_.Failed(change.seq, error.toStdString());
    if (!marksTimer_.isActive())
        marksTimer_.start(kMarkEveryMs);
    if (!outage_) {
        outage_ = true;
        emit OutageBegan(change, error);
    }
    const qint64 until = clock_.elapsed() + BackoffMs(failures, firstPauseMs_);
    heldUntil_[KeyOf(change)] = until;
    const qint64 wait = until - clock_.elapsed();
    if (!holdTimer_.isActive() || holdTimer_.remainingTime() > wait)
        holdTimer_.start(static_cast<int>(std::max<qint64>(wait, 0)));
}

void TDbusSink::ReleaseHolds()
{
    const qint64 now = clock_.elapsed();
    qint64 next = -1;
    for (auto it = heldUntil_.begin(); it != heldUntil_.end();) {
        if (it->second <= now) {
            it = heldUntil_.erase(it);
            continue;
        }
        next = next < 0 ? it->second : std::min(next, it->second);
        ++it;
    }
    if (next >= 0)
        holdTimer_.start(static_cast<int>(next - now));
    // The change that failed is read again from its place in the ledger.
    Rescan();
}

void TDbusSink::ServerGone()
{
    if (inFlight_.empty())
        return;
    // The answers awaited from a server that left the bus will not come: its changes
    // wait for the next server, in their order.
    const QString error =
        AccountErrorText(kServerUnavailable, QStringLiteral("the server left the bus"));
    std::vector<TLedgerChange> abandoned;
    for (const auto& [seq, call] : inFlight_)
        abandoned.push_back(call.delivery.change);
    inFlight_.clear();
    terminalsInFlight_.clear();
    slowTimer_.stop();
    for (const TLedgerChange& change : abandoned)
        Transient(change, error);
    if (std::exchange(slow_, false))
        emit SlowChanged(false, abandoned.front());
    queue_.clear();
    StartPause();
}

void TDbusSink::CheckSlow()
{
    if (slow_ || inFlight_.empty())
        return;
    const auto oldest =
        std::max_element(inFlight_.begin(), inFlight_.end(), [](const auto& a, const auto& b) {
            return a.second.started.elapsed() < b.second.started.elapsed();
        });
    const qint64 waited = oldest->second.started.elapsed();
    if (waited < client_->TimeoutMs()) {
        slowTimer_.start(static_cast<int>(client_->TimeoutMs() - waited));
        return;
    }
    slow_ = true;
    emit SlowChanged(true, oldest->second.delivery.change);
}

void TDbusSink::StartPause()
{
    WriteMarks();
    halted_ = false;
    pause_.start(BackoffMs(failures_, firstPauseMs_));
}

} // namespace karvel
