/*
 * Runs coroutines on the GLib main loop and keeps each running task's frame in the set of its
 * owner. spawn takes the owner from the running context, and start lists the frame before resuming
 * it under that context. An awaiter such as sleep saves the context when it suspends and resumes
 * under it, so later spawns find the same owner. A listed frame ends in one of two ways: it
 * finishes and unlists itself, or clear destroys it.
 */
#include "ui/task.hpp"

#include "ui/runtime.hpp"

namespace ui {
namespace detail {
namespace {
thread_local Context running_context;
}

Context current_context() { return running_context; }

InContext::InContext(Context context) : previous_(running_context) { running_context = context; }
InContext::~InContext() { running_context = previous_; }

void resume(std::coroutine_handle<> handle, Context context) {
    InContext in(context);
    handle.resume();
}

void TaskSet::clear() {
    while (!tasks.empty()) {
        auto h = tasks.front();
        // Unlisted first, so that destructors run by destroy can't meet the dying frame in the
        // list.
        tasks.pop_front();
        h.destroy();
    }
}

void TaskSet::start(Task task, Context context) {
    auto h = task.release();
    tasks.push_front(h);
    // Both are set before the first resume: a task that never suspends reaches Final, and its
    // erase, inside that call.
    h.promise().owner = this;
    h.promise().self = tasks.begin();
    resume(h, context);
}

void post_to_ui(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace detail

void Task::promise_type::Final::await_suspend(std::coroutine_handle<promise_type> h) noexcept {
    // The finished frame leaves its owner and goes; nothing resumes it.
    if (auto* owner = h.promise().owner) owner->tasks.erase(h.promise().self);
    h.destroy();
}

void spawn(Task task) {
    detail::Context context = detail::current_context();
    if (context.runtime) {
        context.runtime->spawn_owned(std::move(task), context.scope);
        return;
    }
    // Outside any runtime (a program's start, a test): the process owns it.
    static detail::TaskSet* process_tasks = new detail::TaskSet();
    process_tasks->start(std::move(task), {});
}

sleep::~sleep() {
    if (source_) g_source_remove(source_);
}

void sleep::await_suspend(std::coroutine_handle<> h) {
    handle_ = h;
    context_ = detail::current_context();
    source_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay_.count()), &sleep::fire, this, nullptr);
}

gboolean sleep::fire(gpointer self) {
    auto* s = static_cast<sleep*>(self);
    // Returning G_SOURCE_REMOVE ends the source, so the id is dropped first; otherwise a
    // destructor run during the resume would remove it a second time.
    s->source_ = 0;
    // `s` lives in the frame, which may be gone once it runs on: touch nothing after.
    detail::resume(s->handle_, s->context_);
    return G_SOURCE_REMOVE;
}

}  // namespace ui
