#pragma once
// Tasks: C++20 coroutines on the GLib main loop of the UI thread.
//
//     ui::Task import_task(std::string path, ui::Signal<std::optional<std::string>> notice) {
//         auto result = co_await ui::blocking([path] { return import_take(path); });
//         notice.set(std::nullopt);
//         …
//     }
//     ui::spawn(import_task(path, notice));
//
// A task spawned while a component renders or handles an event belongs to that component:
// it is destroyed with it and never resumes afterwards (a blocking job still running then has
// its result dropped). Elsewhere it belongs to the runtime. `Async<T>` is a coroutine that a
// task awaits for its value.

#include <glib.h>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/blocking_pool.hpp"
#include "base/channel.hpp"
#include "base/result.hpp"
#include "ui/signal.hpp"

namespace ui {

class Runtime;
struct Scope;

namespace detail {

// Where code runs: the runtime and the component that owns what it spawns.
struct Context {
    Runtime* runtime = nullptr;
    Scope* scope = nullptr;
};
Context current_context();

// Sets the context for the life of this object; reads inside subscribe nothing.
class InContext {
public:
    explicit InContext(Context context);
    ~InContext();
    InContext(const InContext&) = delete;
    InContext& operator=(const InContext&) = delete;

private:
    Context previous_;
    Tracking untracked_{nullptr};
};

void resume(std::coroutine_handle<> handle, Context context);

struct TaskSet;

}  // namespace detail

class Task {
public:
    struct promise_type {
        detail::TaskSet* owner = nullptr;
        std::list<std::coroutine_handle<promise_type>>::iterator self;

        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct Final {
            bool await_ready() noexcept { return false; }
            void await_suspend(std::coroutine_handle<promise_type> h) noexcept;
            void await_resume() noexcept {}
        };
        Final final_suspend() noexcept { return {}; }
        void return_void() {}
        // A task has nowhere to put a failure: a throw out of one is a broken invariant.
        void unhandled_exception() { std::terminate(); }
    };

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&&) = delete;
    ~Task() {
        if (handle_) handle_.destroy();
    }
    std::coroutine_handle<promise_type> release() { return std::exchange(handle_, {}); }

private:
    explicit Task(std::coroutine_handle<promise_type> h) : handle_(h) {}
    std::coroutine_handle<promise_type> handle_;
};

namespace detail {

// The tasks one owner holds; destroying it destroys their frames.
struct TaskSet {
    TaskSet() = default;
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;
    ~TaskSet() { clear(); }
    void clear();
    void start(Task task, Context context);
    std::list<std::coroutine_handle<Task::promise_type>> tasks;
};

}  // namespace detail

// Starts a task now; it runs until its first suspension before spawn returns.
void spawn(Task task);

template <class T>
class [[nodiscard]] Async {
public:
    struct promise_type {
        std::optional<T> value;
        std::coroutine_handle<> continuation;
        Async get_return_object() { return Async(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct Final {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
                auto next = h.promise().continuation;
                return next ? next : std::noop_coroutine();
            }
            void await_resume() noexcept {}
        };
        Final final_suspend() noexcept { return {}; }
        template <class V>
        void return_value(V&& v) {
            value.emplace(std::forward<V>(v));
        }
        void unhandled_exception() { std::terminate(); }
    };

    Async(Async&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Async& operator=(Async&&) = delete;
    ~Async() {
        if (handle_) handle_.destroy();
    }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        handle_.promise().continuation = awaiting;
        return handle_;
    }
    T await_resume() { return std::move(*handle_.promise().value); }

private:
    explicit Async(std::coroutine_handle<promise_type> h) : handle_(h) {}
    std::coroutine_handle<promise_type> handle_;
};

// Resumes after `delay` on the main loop.
class sleep {
public:
    explicit sleep(std::chrono::milliseconds delay) : delay_(delay) {}
    sleep(const sleep&) = delete;
    ~sleep();
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h);
    void await_resume() noexcept {}

private:
    static gboolean fire(gpointer self);
    std::chrono::milliseconds delay_;
    std::coroutine_handle<> handle_;
    detail::Context context_;
    guint source_ = 0;
};

namespace detail {

// Posts `fn` to the UI thread's main loop; callable from any thread.
void post_to_ui(std::function<void()> fn);

template <class T>
struct BlockingState {
    std::optional<base::Result<T>> result;
    bool abandoned = false;  // the awaiting frame is gone: drop the result
    std::coroutine_handle<> handle;
    Context context;
};

template <class F>
auto run_catching(F& fn) {
    using R = std::invoke_result_t<F&>;
    try {
        if constexpr (std::is_void_v<R>) {
            fn();
            return base::Result<void>();
        } else {
            return base::Result<R>(fn());
        }
    } catch (const std::exception& e) {
        return base::Result<R>(base::fail(e.what()));
    } catch (...) {
        return base::Result<R>(base::fail("The job failed."));
    }
}

}  // namespace detail

// Runs `fn` on the blocking pool and resumes on the UI thread with its result, or with the
// description of what it threw. Named first, then awaited:
//
//     auto job = ui::blocking([path] { return import_take(path); });
//     auto result = co_await job;
//
// GCC 12 destroys a lambda (or any braced temporary) twice when it is made inside a co_await
// expression, so awaiting a job made in place does not compile. The same care applies to
// arguments of coroutines awaited in place: pass named values, not lambdas made on the spot.
template <class F>
class blocking {
public:
    using T = std::invoke_result_t<F&>;
    explicit blocking(F fn) : fn_(std::move(fn)) {}
    blocking(const blocking&) = delete;
    ~blocking() {
        if (state_) state_->abandoned = true;
    }

    struct Awaiter {
        blocking& job;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { job.start(h); }
        base::Result<T> await_resume() { return std::move(*job.state_->result); }
    };
    Awaiter operator co_await() & { return Awaiter{*this}; }
    void operator co_await() && = delete;  // see above: name the job first

private:
    void start(std::coroutine_handle<> h) {
        state_ = std::make_shared<detail::BlockingState<T>>();
        state_->handle = h;
        state_->context = detail::current_context();
        base::run_blocking([state = state_, fn = std::move(fn_)]() mutable {
            state->result.emplace(detail::run_catching(fn));
            detail::post_to_ui([state] {
                if (!state->abandoned) detail::resume(state->handle, state->context);
            });
        });
    }

    F fn_;
    std::shared_ptr<detail::BlockingState<T>> state_;
};

namespace detail {
template <class T>
struct RecvState {
    base::ChannelPtr<T> channel;
    std::coroutine_handle<> handle;
    Context context;
    bool abandoned = false;
    std::optional<T> value;
    bool check() {
        bool closed = channel->closed();
        value = channel->try_recv();
        return value || closed;
    }
};
}  // namespace detail

// The next value of a channel (from any thread), or nothing once it is closed and drained.
// One task at a time waits on a channel.
template <class T>
class recv {
public:
    explicit recv(base::ChannelPtr<T> channel) : state_(std::make_shared<detail::RecvState<T>>()) {
        state_->channel = std::move(channel);
    }
    recv(const recv&) = delete;
    ~recv() {
        state_->abandoned = true;
        if (waiting_) state_->channel->set_waker(nullptr);
    }
    bool await_ready() { return state_->check(); }
    bool await_suspend(std::coroutine_handle<> h) {
        state_->handle = h;
        state_->context = detail::current_context();
        std::weak_ptr<detail::RecvState<T>> weak = state_;
        state_->channel->set_waker([weak] {
            detail::post_to_ui([weak] {
                auto s = weak.lock();
                if (!s || s->abandoned || !s->handle) return;
                if (!s->check()) return;
                s->channel->set_waker(nullptr);
                auto h = std::exchange(s->handle, {});
                detail::resume(h, s->context);
            });
        });
        waiting_ = true;
        // A value that came between the first look and the waker is taken now.
        if (state_->check()) {
            state_->channel->set_waker(nullptr);
            state_->handle = {};
            waiting_ = false;
            return false;
        }
        return true;
    }
    std::optional<T> await_resume() {
        waiting_ = false;
        return std::move(state_->value);
    }

private:
    std::shared_ptr<detail::RecvState<T>> state_;
    bool waiting_ = false;
};

}  // namespace ui
