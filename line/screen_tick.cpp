#include "line/screen_tick.h"

#include <QTimer>

#include <algorithm>
#include <utility>
#include <vector>

namespace karvel {

namespace {

struct TSubscriber {
    const void* owner;
    std::function<void()> onTick;
};

// Made with the first subscription and gone with the last, so that no timer outlives the
// application.
class TTicker {
public:
    TTicker()
    {
        timer_.setInterval(TScreenTick::kIntervalMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start();
    }

    std::vector<TSubscriber> subscribers;
    bool ticking = false; // inside Tick: the ticker is not destroyed until it returns
    void Stop() { timer_.stop(); }
    void Start()
    {
        if (!timer_.isActive())
            timer_.start();
    }

private:
    void Tick();

    QTimer timer_;
};

std::unique_ptr<TTicker>& Ticker()
{
    static std::unique_ptr<TTicker> ticker;
    return ticker;
}

std::vector<TSubscriber>::iterator Find(std::vector<TSubscriber>& list, const void* owner)
{
    return std::find_if(list.begin(), list.end(),
                        [owner](const TSubscriber& s) { return s.owner == owner; });
}

void TTicker::Tick()
{
    // A callback may subscribe or unsubscribe anyone: call each owner that was subscribed
    // at the start of the tick and still is.
    std::vector<const void*> due;
    due.reserve(subscribers.size());
    for (const TSubscriber& s : subscribers)
        due.push_back(s.owner);
    ticking = true;
    for (const void* owner : due) {
        const auto at = Find(subscribers, owner);
        if (at != subscribers.end()) {
            const std::function<void()> onTick = at->onTick; // may unsubscribe itself
            onTick();
        }
    }
    ticking = false;
    if (subscribers.empty())
        Ticker().reset(); // the last one left during the tick
}

} // namespace

void TScreenTick::Subscribe(const void* owner, std::function<void()> onTick)
{
    std::unique_ptr<TTicker>& ticker = Ticker();
    if (!ticker)
        ticker = std::make_unique<TTicker>();
    else
        ticker->Start(); // stopped by a last unsubscription inside the running tick
    const auto at = Find(ticker->subscribers, owner);
    if (at != ticker->subscribers.end())
        at->onTick = std::move(onTick);
    else
        ticker->subscribers.push_back({owner, std::move(onTick)});
}

void TScreenTick::Unsubscribe(const void* owner)
{
    std::unique_ptr<TTicker>& ticker = Ticker();
    if (!ticker)
        return;
    const auto at = Find(ticker->subscribers, owner);
    if (at != ticker->subscribers.end())
        ticker->subscribers.erase(at);
    if (!ticker->subscribers.empty())
        return;
    if (ticker->ticking)
        ticker->Stop(); // gone when the tick returns
    else
        ticker.reset();
}

bool TScreenTick::Subscribed(const void* owner)
{
    const std::unique_ptr<TTicker>& ticker = Ticker();
    return ticker && Find(ticker->subscribers, owner) != ticker->subscribers.end();
}

bool TScreenTick::Running()
{
    const std::unique_ptr<TTicker>& ticker = Ticker();
    return ticker && !ticker->subscribers.empty();
}

} // namespace karvel
