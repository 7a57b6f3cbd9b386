#pragma once
// Reactive values on the UI thread. A signal is a copyable handle to one value: `read` gives
// the value and subscribes whatever is running (a render, an effect, a memo); `peek` gives it
// without subscribing; every `set` notifies its subscribers, even of an equal value. A memo is
// a value computed from signals that notifies only when the result changed.
//
// Dependencies are collected afresh on every run of a subscriber: what it read last time and
// not this time no longer wakes it.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace ui {

namespace detail {

struct Source;

// Something that reads sources and wants to hear when they change.
struct Observer {
    virtual ~Observer();
    virtual void notify() = 0;
    void clear_sources();
    std::vector<std::shared_ptr<Source>> sources;
};

struct Source : std::enable_shared_from_this<Source> {
    virtual ~Source() = default;
    // Subscribes the running observer, if any.
    void track();
    void notify_all();
    std::vector<Observer*> observers;
};

Observer* current_observer();

// Makes `observer` the one that reads subscribe, for the life of this object.
class Tracking {
public:
    explicit Tracking(Observer* observer);
    ~Tracking();
    Tracking(const Tracking&) = delete;
    Tracking& operator=(const Tracking&) = delete;

private:
    Observer* previous_;
};

}  // namespace detail

template <class T>
class Signal {
public:
    Signal() : Signal(T{}) {}
    explicit Signal(T initial) : cell_(std::make_shared<Cell>(std::move(initial))) {}

    const T& read() const {
        cell_->track();
        return cell_->value;
    }
    const T& peek() const { return cell_->value; }
    const T& operator()() const { return read(); }

    void set(T value) const {
        cell_->value = std::move(value);
        ++cell_->version;
        cell_->notify_all();
    }
    // Changes the value in place, then notifies.
    template <class F>
    void update(F&& change) const {
        std::forward<F>(change)(cell_->value);
        ++cell_->version;
        cell_->notify_all();
    }
    // Counts the writes, so that what was worked out from a value can be kept until it changes.
    uint64_t version() const { return cell_->version; }

    // Handles are equal when they are the same signal.
    bool operator==(const Signal& other) const { return cell_ == other.cell_; }

private:
    struct Cell : detail::Source {
        explicit Cell(T v) : value(std::move(v)) {}
        T value;
        uint64_t version = 0;
    };
    std::shared_ptr<Cell> cell_;
};

template <class T>
class Memo {
public:
    explicit Memo(std::function<T()> compute) : cell_(std::make_shared<Cell>(std::move(compute))) { cell_->run(); }

    const T& read() const {
        cell_->track();
        return cell_->value;
    }
    const T& peek() const { return cell_->value; }
    const T& operator()() const { return read(); }
    bool operator==(const Memo& other) const { return cell_ == other.cell_; }

private:
    struct Cell : detail::Source, detail::Observer {
        explicit Cell(std::function<T()> f) : compute(std::move(f)) {}
        void run() {
            clear_sources();
            detail::Tracking tracking(this);
            value = compute();
        }
        void notify() override {
            clear_sources();
            T next = [&] {
                detail::Tracking tracking(this);
                return compute();
            }();
            if (next == value) return;
            value = std::move(next);
            notify_all();
        }
        std::function<T()> compute;
        T value{};
    };
    std::shared_ptr<Cell> cell_;
};

}  // namespace ui
