/*
 * Runs the MQTT sink on a thread of its own and passes work to it only through queued calls:
 * ledger wake-ups and terminals' live values go over, and the sink's signals come back onto this
 * object's thread. The constructor must move the sink before the thread starts and before Start is
 * queued. The destructor blocks until the sink has stopped and been deleted on its own thread.
 * Live values are compared per (line, netNum) with the previous take.
 */
#include "mqtt/mqtt_station.h"

#include <QDateTime>

namespace karvel {

TMqttStation::TMqttStation(TMqttSinkConfig config, QObject* parent)
    : QObject(parent), config_(std::move(config))
{
    thread_.setObjectName(QStringLiteral("mqtt"));
    // Created without a parent because Qt cannot move an object that has one to another thread;
    // the destructor deletes it by hand.
    sink_ = new TMqttSink(config_);
    sink_->moveToThread(&thread_);
    // Queued, so these slots run on this object's thread and never on the sink's thread.
    connect(sink_, &TMqttSink::StatusChanged, this, &TMqttStation::OnStatus, Qt::QueuedConnection);
    connect(sink_, &TMqttSink::TroubleChanged, this, &TMqttStation::TroubleChanged,
            Qt::QueuedConnection);
    connect(sink_, &TMqttSink::Rejected, this, &TMqttStation::Rejected, Qt::QueuedConnection);
    connect(sink_, &TMqttSink::Reconciled, this, &TMqttStation::Reconciled, Qt::QueuedConnection);
    connect(&liveTimer_, &QTimer::timeout, this, &TMqttStation::TakeLiveValues);
    thread_.start();
    // Queued so that Start runs on the sink's thread once its event loop is running, and the
    // ledger and client are made there.
    QMetaObject::invokeMethod(sink_, &TMqttSink::Start, Qt::QueuedConnection);
}

TMqttStation::~TMqttStation()
{
    liveTimer_.stop();
    TMqttSink* sink = sink_;
    // The sink says goodbye and is destroyed on its own thread, with its socket notifiers.
    QMetaObject::invokeMethod(
        sink,
        [sink] {
            sink->Stop();
            delete sink;
        },
        Qt::BlockingQueuedConnection);
    // Quit only after the sink is gone, then join the thread.
    thread_.quit();
    thread_.wait();
}

void TMqttStation::ChangeAppended()
{
    QMetaObject::invokeMethod(sink_, &TMqttSink::Wake, Qt::QueuedConnection);
}

void TMqttStation::SetLiveSource(std::function<std::vector<TLiveTerminal>()> source,
                                 int liveIntervalMs)
{
    liveSource_ = std::move(source);
    // An empty source stops the timer; otherwise the interval counts from now.
    if (liveSource_)
        liveTimer_.start(liveIntervalMs);
    else
        liveTimer_.stop();
}

void TMqttStation::TakeLiveValues()
{
    if (!liveSource_)
        return;
    std::map<std::pair<int, int>, QByteArray> now;
    for (const TLiveTerminal& terminal : liveSource_()) {
        QByteArray payload = LiveJson(terminal);
        const auto key = std::make_pair(terminal.line, terminal.netNum);
        const auto last = lastLive_.find(key);
        // A terminal is sent only when new or when its JSON differs from the last take; the same
        // payload twice in a row sends nothing.
        if (last == lastLive_.end() || last->second != payload)
            SendLive(terminal.line, terminal.netNum, payload);
        now.emplace(key, std::move(payload));
    }
    // A terminal taken out of the lines: its retained values are cleared (an empty
    // retained message), so that nobody reads it as still weighing.
    for (const auto& [key, payload] : lastLive_)
        if (!now.contains(key))
            SendLive(key.first, key.second, QByteArray());
    // The next take compares against this one, so a cleared terminal is cleared only once.
    lastLive_ = std::move(now);
}

void TMqttStation::SendLive(int line, int netNum, const QByteArray& payload)
{
    const QString topic =
        TerminalStateTopic(config_.settings.topicPrefix, config_.stationId, line, netNum);
    // Topic and payload are captured by value because the lambda runs later, on the sink's thread.
    QMetaObject::invokeMethod(
        sink_, [sink = sink_, topic, payload] { sink->PublishLive(topic, payload); },
        Qt::QueuedConnection);
}

QString TMqttStation::StatusText() const
{
    return status_;
}

bool TMqttStation::IsConnected() const
{
    return connected_;
}

void TMqttStation::OnStatus(const QString& text, bool connected)
{
    // connected_ always follows the sink, but StatusChanged fires only when the text differs.
    connected_ = connected;
    if (text == status_)
        return;
    status_ = text;
    emit StatusChanged(text);
}

} // namespace karvel
