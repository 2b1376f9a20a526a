#pragma once
// An accounting consumer for benchmarks, speaking the stations' acknowledgement protocol:
// libmosquitto on a thread of its own, a persistent QoS 1 session on <prefix>/+/booking,
// a retained "online" on <prefix>/accounting/<id>/status once subscribed ("offline" as its
// last will). Each change id is "committed" once, to memory, and then acknowledged to its
// station on <prefix>/<station>/ack in batches: every flushEveryMs, or at once when a
// station has batchIds waiting. A repeat is acknowledged again (the first acknowledgement
// may be what was lost), never committed twice.

#include <QString>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

struct mosquitto;

namespace karvel::test {

struct TConsumerOptions {
    QString clientId = QStringLiteral("bench-accounting");
    QString prefix = QStringLiteral("karvel");
    int flushEveryMs = 20;
    size_t batchIds = 500;
};

class TTestConsumer {
public:
    explicit TTestConsumer(int port, TConsumerOptions options = {});
    ~TTestConsumer();
    TTestConsumer(const TTestConsumer&) = delete;
    TTestConsumer& operator=(const TTestConsumer&) = delete;

    // Subscribed and its "online" handed to the broker.
    bool Online() const;
    size_t Committed() const; // distinct change ids
    size_t Repeats() const; // ids received again
    size_t AcksSent() const; // acknowledgement messages

    // For the library's callbacks.
    void OnConnect(int rc);
    void OnSubscribe();
    void OnMessage(const char* topic, const void* payload, int length);

private:
    using TPending = std::map<std::string, std::vector<std::string>>; // station -> ids
    void FlushLoop();
    void SendAcks(TPending pending);
    std::string StationOf(const char* topic) const;

    TConsumerOptions options_;
    std::string statusTopic_;
    mosquitto* mosq_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool online_ = false;
    std::unordered_set<std::string> committed_;
    size_t repeats_ = 0;
    size_t acksSent_ = 0;
    TPending pending_;
    std::thread flusher_;
};

} // namespace karvel::test
