/*
 * Keeps the links between sources and observers, which are made and cut on both sides together:
 * the observer shares ownership of its sources, while a source holds bare observer pointers.
 */
#include "ui/signal.hpp"

#include <algorithm>

namespace ui::detail {
namespace {
thread_local Observer* running = nullptr;
}

// Without this, sources that live on would notify a destroyed observer.
Observer::~Observer() { clear_sources(); }

void Observer::clear_sources() {
    for (auto& source : sources) {
        auto& list = source->observers;
        auto it = std::find(list.begin(), list.end(), this);
        if (it != list.end()) list.erase(it);
    }
    sources.clear();
}

void Source::track() {
    Observer* observer = running;
    if (!observer) return;
    // Reading a source twice in one run still leaves one subscription, so one notification.
    for (auto& s : observer->sources)
        if (s.get() == this) return;
    observer->sources.push_back(shared_from_this());
    observers.push_back(observer);
}

void Source::notify_all() {
    if (observers.empty()) return;
    // Keep this source alive and iterate a copy: a notified memo may subscribe anew.
    auto self = shared_from_this();
    std::vector<Observer*> copy = observers;
    for (Observer* o : copy) o->notify();
}

Observer* current_observer() { return running; }

Tracking::Tracking(Observer* observer) : previous_(running) { running = observer; }
// Trackings nest: after a memo computed inside a render, reads subscribe the render again.
Tracking::~Tracking() { running = previous_; }

}  // namespace ui::detail
