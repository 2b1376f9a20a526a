/*
 * Runs a benchmark accounting consumer over libmosquitto. The constructor sets the last will,
 * registers callbacks that reach the object through its user pointer, connects asynchronously, and
 * starts the network thread and a flusher thread. A connect leads to the booking subscription, and
 * the subscribe acknowledgement leads to the retained online status. Each booking message records
 * its change id, under the mutex, in committed_ and pending_. Acknowledgements leave from two
 * threads: from the network thread when a station's list reaches batchIds, and from the flusher
 * every flushEveryMs. Both hand SendAcks a map already taken out of pending_, so each receipt of
 * an id is acknowledged exactly once.
 */
#include "tests/mqtt/test_consumer.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <mosquitto.h>

#include <chrono>
#include <utility>

namespace karvel::test {

namespace {
// Turns the user pointer given to mosquitto_new back into the consumer; every callback below goes
// through it.
TTestConsumer* Self(void* obj)
{
    return static_cast<TTestConsumer*>(obj);
}

// Payload lengths are taken as sizeof minus the terminating zero, so no NUL is published: "online"
// goes out as 6 bytes.
constexpr char kOnline[] = "online";
constexpr char kOffline[] = "offline";
} // namespace

TTestConsumer::TTestConsumer(int port, TConsumerOptions options) : options_(std::move(options))
{
    mosquitto_lib_init();
    // Built before the will is set, because both the will and OnSubscribe publish to it. With the
    // defaults it is karvel/accounting/bench-accounting/status.
    statusTopic_ = QStringLiteral("%1/accounting/%2/status")
                       .arg(options_.prefix, options_.clientId)
                       .toStdString();
    // A persistent session: what comes while the consumer is away waits for it.
    mosq_ = mosquitto_new(options_.clientId.toUtf8().constData(), false, this);
    // Retained at QoS 1, so if the connection ends without a disconnect, the broker's retained
    // value for this topic becomes "offline" in place of "online".
    mosquitto_will_set(mosq_, statusTopic_.c_str(), sizeof kOffline - 1, kOffline, 1, true);
    mosquitto_connect_callback_set(mosq_,
                                   [](mosquitto*, void* o, int rc) { Self(o)->OnConnect(rc); });
    mosquitto_subscribe_callback_set(
        mosq_, [](mosquitto*, void* o, int, int, const int*) { Self(o)->OnSubscribe(); });
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* o, const mosquitto_message* m) {
        Self(o)->OnMessage(m->topic, m->payload, m->payloadlen);
    });
    // Waits 1 s before every reconnect attempt, with no exponential backoff.
    mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
    // Keepalive of 10 s. The call only starts the connect, so the subscription waits for OnConnect
    // on the loop thread started next.
    mosquitto_connect_async(mosq_, "127.0.0.1", port, 10);
    mosquitto_loop_start(mosq_);
    // Started last, once mosq_ exists, because FlushLoop publishes through it.
    flusher_ = std::thread([this] { FlushLoop(); });
}

TTestConsumer::~TTestConsumer()
{
    {
        // Setting the flag under the mutex means FlushLoop cannot miss it between its check and
        // its wait.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined before the disconnect, because the flusher may still be publishing through mosq_.
    flusher_.join();
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
}

void TTestConsumer::OnConnect(int rc)
{
    // Runs on every successful connect, reconnects included. A non-zero rc leaves the client
    // unsubscribed until a later attempt succeeds.
    if (rc == 0)
        mosquitto_subscribe(mosq_, nullptr,
                            (options_.prefix + QStringLiteral("/+/booking")).toUtf8().constData(),
                            1);
}

void TTestConsumer::OnSubscribe()
{
    // Online only once subscribed: what the stations publish again for it reaches it.
    mosquitto_publish(mosq_, nullptr, statusTopic_.c_str(), sizeof kOnline - 1, kOnline, 1, true);
    std::lock_guard lock(mutex_);
    online_ = true;
}

std::string TTestConsumer::StationOf(const char* topic) const
{
    // <prefix>/<station>/booking
    const std::string t(topic);
    // The byte offset just past "<prefix>/". Example: with prefix "karvel" and topic
    // "karvel/st1/booking", from is 7 and the last '/' is at 10, giving "st1". A topic with
    // nothing between those points gives an empty station.
    const size_t from = static_cast<size_t>(options_.prefix.toUtf8().size()) + 1;
    const size_t end = t.rfind('/');
    return end > from ? t.substr(from, end - from) : std::string();
}

void TTestConsumer::OnMessage(const char* topic, const void* payload, int length)
{
    // A payload that is not a JSON object parses to an empty object. It then has no changeId, and
    // the message is dropped.
    const QJsonObject change =
        QJsonDocument::fromJson(QByteArray(static_cast<const char*>(payload), length)).object();
    std::string id = change.value(QStringLiteral("changeId")).toString().toStdString();
    if (id.empty())
        return;
    std::string station = StationOf(topic);
    TPending full;
    {
        std::lock_guard lock(mutex_);
        // insert fails for an id already committed. That receipt is counted as a repeat but is
        // still queued below, so it is acknowledged again.
        if (!committed_.insert(id).second)
            ++repeats_;
        std::vector<std::string>& ids = pending_[station];
        ids.push_back(std::move(id));
        // With the default 500, the 500th queued id for one station sends that station's list at
        // once from this thread; other stations wait for the flusher.
        if (ids.size() >= options_.batchIds)
            full[station] = std::exchange(ids, {});
    }
    // Publishing happens outside the lock. An empty map is a no-op.
    SendAcks(std::move(full));
}

void TTestConsumer::FlushLoop()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Wakes early only when the destructor notifies. After a stop request, one more flush
        // still runs before the loop condition ends it.
        wake_.wait_for(lock, std::chrono::milliseconds(options_.flushEveryMs));
        TPending due = std::exchange(pending_, {});
        lock.unlock();
        SendAcks(std::move(due));
        lock.lock();
    }
}

void TTestConsumer::SendAcks(TPending pending)
{
    size_t sent = 0;
    // A list sent by OnMessage leaves an empty vector under its station in pending_, and the
    // flusher carries that entry over, so empty lists are skipped here.
    for (const auto& [station, ids] : pending) {
        if (ids.empty())
            continue;
        QJsonArray list;
        for (const std::string& id : ids)
            list.append(QString::fromStdString(id));
        const QByteArray body =
            QJsonDocument(QJsonObject {{QStringLiteral("consumer"), options_.clientId},
                                       {QStringLiteral("changeIds"), list}})
                .toJson(QJsonDocument::Compact);
        // For example karvel/st1/ack, as a single message listing all of that station's ids.
        const std::string topic = options_.prefix.toStdString() + "/" + station + "/ack";
        mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(body.size()),
                          body.constData(), 1, false);
        // Counts messages handed to the library; the publish result is not checked.
        ++sent;
    }
    if (sent == 0)
        return;
    std::lock_guard lock(mutex_);
    acksSent_ += sent;
}

bool TTestConsumer::Online() const
{
    std::lock_guard lock(mutex_);
    return online_;
}

size_t TTestConsumer::Committed() const
{
    std::lock_guard lock(mutex_);
    return committed_.size();
}

size_t TTestConsumer::Repeats() const
{
    std::lock_guard lock(mutex_);
    return repeats_;
}

size_t TTestConsumer::AcksSent() const
{
    std::lock_guard lock(mutex_);
    return acksSent_;
}

} // namespace karvel::test
