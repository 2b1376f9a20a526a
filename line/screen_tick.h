#pragma once
// One timer for what the line windows show that changes often: the flow animations and
// the selected terminals' values. Whatever is due changes in the same pass of the event
// loop, so each window is painted and flushed once per tick for all of it, instead of
// once for each timer of its own. The timer runs only while something is subscribed.
//
// Window thread only.

#include <functional>
#include <memory>

namespace karvel {

class TScreenTick {
public:
    static constexpr int kIntervalMs = 100;

    // Calls `onTick` at every tick from the next one on, until Unsubscribe(owner). A
    // second subscription of the same owner replaces the first.
    static void Subscribe(const void* owner, std::function<void()> onTick);
    static void Unsubscribe(const void* owner);
    static bool Subscribed(const void* owner);
    static bool Running(); // the timer is active
};

} // namespace karvel
