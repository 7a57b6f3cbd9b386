// Tasks on the main loop: sleeping, blocking jobs, channels, and what happens to a task whose
// component goes away.

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>

#include "base/blocking_pool.hpp"
#include "ui/headless.hpp"
#include "ui/tests/support/run_until.hpp"

using namespace ui;
using namespace std::chrono_literals;

namespace {

// Coroutine tasks run on a Headless page's main loop and append each step they reach to a list in
// a signal, which the tests then compare with what should have happened. Two tests mount Host,
// which holds Worker while `shown` is true; Worker starts the task, so setting `shown` to false
// and settling the page destroys it mid-wait. The other two spawn from a click handler and from
// the test body. To prove that nothing resumed, run_past turns the loop beyond the moment it would
// have.
struct Owned {
    Signal<bool> shown;
    Signal<std::vector<std::string>> log;
    std::function<Task(Signal<std::vector<std::string>>)> task;
    // std::function has no comparison with another one, so a defaulted operator wouldn't work.
    // Answering false makes props count as changed at each comparison.
    bool operator==(const Owned&) const { return false; }
};

Element Worker(const Owned& p) {
    // The log goes in as an argument, so the coroutine keeps its own handle in its frame.
    use_task([&] { return p.task(p.log); });
    return el("i");
}

Element Host(const Owned& p) {
    // The nullopt leaves Worker out of the tree, which ends its task.
    return el("div")(p.shown.read() ? std::optional(component(Worker, p)) : std::nullopt);
}

// The signal is passed by value, yet the update reaches the test's list: copies of a signal share
// one value.
void note(Signal<std::vector<std::string>> log, std::string what) {
    log.update([&](auto& v) { v.push_back(std::move(what)); });
}

// Runs the page until a sleep of `delay` started now is over, once every blocking job has
// ended: by then every timer due sooner and every answer a job or a channel posted to the
// main loop has been handled, so what they would have resumed has run. False when that takes
// more than a minute.
bool run_past(Headless& page, std::chrono::milliseconds delay) {
    // A job still held at a gate would use up the whole minute here, so callers release it first.
    if (!base::wait_for_blocking_jobs(60s)) return false;
    // Shared, because on a timeout this function returns while the coroutine still holds the flag.
    auto done = std::make_shared<bool>(false);
    // The closure is gone at the end of this statement while the coroutine sleeps on, so what it
    // needs comes as parameters, which live in its frame, and not as captures.
    spawn([](std::shared_ptr<bool> done, std::chrono::milliseconds delay) -> Task {
        co_await ui::sleep(delay);
        *done = true;
    }(done, delay));
    // 12,000 turns of 5 ms make the 60 seconds.
    for (int i = 0; i < 12'000 && !*done; ++i) page.run_for(5);
    return *done;
}

TEST(Tasks, SleepBlockingAndChannelsResumeOnTheUiThread) {
    Signal<std::vector<std::string>> log;
    auto channel = base::make_channel<int>();
    auto ui_thread = std::this_thread::get_id();
    Headless page(component(Host, Owned{Signal<bool>(true), log, [&](Signal<std::vector<std::string>> log) -> Task {
                                             note(log, "start");
                                             co_await ui::sleep(20ms);
                                             note(log, "slept");
                                             auto answer = blocking([] { return 6 * 7; });
                                             auto r = co_await answer;
                                             note(log, "blocking " + std::to_string(*r));
                                             auto throws = blocking([]() -> int { throw std::runtime_error("Disk full."); });
                                             // An exception thrown in the job doesn't escape from
                                             // co_await: it comes back as the result's error, with
                                             // the text of what().
                                             auto bad = co_await throws;
                                             note(log, "failed " + bad.error().message);
                                             auto nothing = blocking([] {});
                                             auto v = co_await nothing;
                                             note(log, v ? "void ok" : "void failed");
                                             // The loop ends on the empty optional of a closed
                                             // channel, not on a received zero.
                                             while (auto x = co_await recv(channel)) {
                                                 EXPECT_EQ(std::this_thread::get_id(), ui_thread);
                                                 note(log, "got " + std::to_string(*x));
                                             }
                                             note(log, "closed");
                                         }}));
    EXPECT_EQ(log.peek(), (std::vector<std::string>{"start"})) << "a task runs to its first suspension at once";
    // Five entries, up to "void ok", mean the task has gone on to wait in recv before anything is
    // sent.
    ui_test::run_until(page, [&] { return log.peek().size() >= 5; });
    std::thread sender([&] {
        channel->send(1);
        channel->send(2);
        channel->close();
    });
    // Both sends and the close are over before the loop turns again, so the log also shows that
    // closing keeps the values already queued.
    sender.join();
    ui_test::run_until(page, [&] { return log.peek().back() == "closed"; });
    EXPECT_EQ(log.peek(), (std::vector<std::string>{"start", "slept", "blocking 42", "failed Disk full.", "void ok",
                                                    "got 1", "got 2", "closed"}));
}

// Each way a task waits: it is destroyed with its component, never resumes and never writes.
TEST(Tasks, ACancelledTaskNeverResumesAndNeverWrites) {
    struct Case {
        const char* name;
        std::function<Task(Signal<std::vector<std::string>>)> task;
        std::function<void()> release;  // what would have resumed it
    };
    auto gate = std::make_shared<std::atomic<bool>>(false);
    auto job_done = std::make_shared<std::atomic<bool>>(false);
    auto channel = base::make_channel<int>();
    std::vector<Case> cases = {
        {"sleep",
         [](Signal<std::vector<std::string>> log) -> Task {
             co_await ui::sleep(30ms);
             note(log, "resumed");
         },
         [] {}},
        {"blocking",
         [gate, job_done](Signal<std::vector<std::string>> log) -> Task {
             // The job captures the shared pointers by value because it outlives the task, whose
             // frame is destroyed while the job still spins on the gate.
             auto job = blocking([gate, job_done] {
                 while (!*gate) std::this_thread::sleep_for(1ms);
                 *job_done = true;
                 return 1;
             });
             auto r = co_await job;
             note(log, "resumed");
         },
         [gate] { *gate = true; }},
        {"channel",
         [channel](Signal<std::vector<std::string>> log) -> Task {
             auto v = co_await recv(channel);
             note(log, "resumed " + std::to_string(v.value_or(0)));
         },
         [channel] { channel->send(5); }},
        {"nested",
         [](Signal<std::vector<std::string>> log) -> Task {
             // The outer task waits on an inner coroutine that is itself asleep, so destroying the
             // outer one has to stop the inner one too.
             auto inner = []() -> Async<int> {
                 co_await ui::sleep(30ms);
                 co_return 3;
             };
             int v = co_await inner();
             note(log, "resumed " + std::to_string(v));
         },
         [] {}},
    };
    for (auto& c : cases) {
        Signal<bool> shown(true);
        Signal<std::vector<std::string>> log;
        Headless page(component(Host, Owned{shown, log, c.task}));
        page.settle();
        shown.set(false);
        // The component has to be gone before release() is called, or the task would resume
        // rightfully.
        page.settle();
        c.release();
        // This 30 ms sleep starts after the task's own, so a surviving task would have written by
        // the time it ends.
        ASSERT_TRUE(run_past(page, 30ms)) << c.name;
        EXPECT_TRUE(log.peek().empty()) << c.name;
    }
    // The blocking job itself ran on; only its result was dropped.
    base::testing::eventually([&] { return job_done->load(); });
    EXPECT_TRUE(*job_done);
    // The value the cancelled receiver never took is still in the channel.
    EXPECT_EQ(channel->try_recv(), 5);
}

TEST(Tasks, AsyncValuesComposeAndTasksSpawnedInHandlersBelongToTheComponent) {
    Signal<std::vector<std::string>> log;
    Signal<bool> shown(true);
    auto twice = [](int x) -> Async<int> {
        co_await ui::sleep(1ms);
        co_return 2 * x;
    };
    struct P {
        Signal<bool> shown;
        Signal<std::vector<std::string>> log;
        std::function<Async<int>(int)> twice;
        bool operator==(const P&) const { return false; }
    };
    Headless page(component(
        +[](const P& p) {
            return el("div")(p.shown.read() ? std::optional(component(+[](const P& p) {
                return el("section")(el("button").on("click", [p] {
                    // The props are passed as a parameter for the same reason as in run_past: the
                    // coroutine outlives its closure.
                    spawn([](P p) -> Task {
                        int v = co_await p.twice(21);
                        note(p.log, "twice " + std::to_string(v));
                        co_await ui::sleep(60ms);
                        note(p.log, "late");
                    }(p));
                }));
            }, p))
                                            : std::nullopt);
        },
        P{shown, log, twice}));
    page.click(page.get({.tag = "button"}));
    // Once "twice 42" (2 * 21) is logged, the task is in its 60 ms sleep, so the unmount below
    // hits it there.
    ui_test::run_until(page, [&] { return !log.peek().empty(); });
    shown.set(false);
    page.settle();
    // Started later than the task's sleep of equal length, this one ends after "late" would have
    // been written.
    ASSERT_TRUE(run_past(page, 60ms));
    EXPECT_EQ(log.peek(), (std::vector<std::string>{"twice 42"}));
}

}  // namespace

namespace {

// `name` is a by-value parameter, so it stays in the frame across both waits, and the jobs copy it
// again for their threads. `out` is a plain pointer: the caller's vector must outlive the task.
ui::Async<bool> run_with(std::string name, std::vector<std::string>* out) {
    auto shout = ui::blocking([name] { return name + "!"; });
    auto r = co_await shout;
    out->push_back(*r);
    auto look = ui::blocking([name] { (void)name.size(); });
    co_await look;
    co_return true;
}

ui::Task several(std::vector<std::string>* out) {
    // Forty characters exceed the usual small-string buffer, so the captures own heap memory and a
    // bad copy or a double free has a chance to show. Awaiting one call at a time keeps the
    // results in order.
    for (int i = 0; i < 20; ++i) co_await run_with(std::string(40, char('a' + i % 26)), out);
}

TEST(Tasks, BlockingJobsCarryTheirCapturesSafely) {
    std::vector<std::string> out;
    ui::Headless page(el("i"));
    ui::spawn(several(&out));
    ui_test::run_until(page, [&] { return out.size() >= 20; });
    // Stops the test here if results are missing, since out[1] below would read past the end.
    ASSERT_EQ(out.size(), 20u);
    // Index 1 comes from i = 1, hence 'b'.
    EXPECT_EQ(out[1], std::string(40, 'b') + "!");
}

}  // namespace
