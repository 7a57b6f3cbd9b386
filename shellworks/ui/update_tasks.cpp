/*
 * Runs the two halves of an update as coroutines: one looks for a new version again and again and
 * publishes it through signals, the other installs a given update and reports its progress. The
 * install works on a blocking thread and shares a locked record with its coroutine, which copies
 * it every 200 ms and passes it on to the page. A successful install ends the process; a failed
 * one leaves a message.
 */
#include "shellworks/ui/update_tasks.hpp"

#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include "base/blocking_pool.hpp"
#include "shellworks/app_identity.hpp"
#include "shellworks/ui/http.hpp"

namespace shellworks::views {

using namespace std::chrono_literals;

ui::Task update_check_task(ui::Signal<std::optional<AvailableUpdate>> update, ui::Signal<bool> can_install) {
    co_await ui::sleep(first_update_check_delay);
    // Lives outside the loop so that it can remember earlier offers from one check to the next.
    UpdateAnnouncer announcer;
    while (true) {
        if (std::optional<std::string> address = manifest_address()) {
            auto request = http_get(*address, "updater", HttpHeaders{}, std::nullopt, 5s, HttpMethod::Get);
            std::optional<HttpAnswer> answer = co_await request;
            const AppIdentity* app = registered_app();
            if (answer && app) {
                // The body is read as the manifest whatever the status.
                auto offer = choose_artifact(answer->body, app->version, running_os, running_arch,
                                             app_page_address().value_or(""));
                if (auto fresh = announcer.announce(std::move(offer))) {
                    // Set before the update itself, so whoever reacts to the new offer finds the
                    // flag that belongs to it.
                    can_install.set(can_self_update(*fresh));
                    update.set(std::move(*fresh));
                }
            }
        }
        // Taken after the check, whether or not it got an answer. The loop sleeps before it first
        // asks, so a failed check is not repeated for at least an hour.
        const auto last = std::chrono::system_clock::now();
        do {
            co_await ui::sleep(3600s);
        } while (!check_due(last, std::chrono::system_clock::now()));
    }
}

namespace {

// The job's latest stage and, once it ended, its result: the job only writes, the task only
// reads, so stages between two looks are never shown.
struct InstallJob {
    // Guards both fields below, which two threads use.
    std::mutex mutex;
    InstallStage stage = InstallStage::downloading(0);
    std::optional<base::Result<void>> result;
};

}  // namespace

ui::Task update_apply_task(AvailableUpdate update, ui::Signal<std::optional<InstallStage>> stage,
                             ui::Signal<std::optional<std::string>> error) {
    // Shared ownership keeps the record alive for the blocking job even if the coroutine goes away
    // first.
    auto job = std::make_shared<InstallJob>();
    base::run_blocking([job, update] {
        base::Result<void> result;
        try {
            result = download_and_install(update, [job](const InstallStage& s) {
                std::lock_guard lock(job->mutex);
                job->stage = s;
            });
        } catch (const std::exception& e) {
            // Exceptions become a result too; without one the loop below would never end.
            result = base::fail(e.what());
        } catch (...) {
            result = base::fail("the install broke off");
        }
        std::lock_guard lock(job->mutex);
        job->result = std::move(result);
    });
    std::optional<base::Result<void>> result;
    while (true) {
        // Copied inside the inner block, so the lock is released before the coroutine sleeps and
        // the job can write meanwhile.
        InstallStage now;
        {
            std::lock_guard lock(job->mutex);
            now = job->stage;
            result = job->result;
        }
        if (result) break;
        stage.set(now);
        co_await ui::sleep(200ms);
    }
    // The install script waits for exactly this.
    if (*result) std::exit(0);
    // Reached only after a failure. The message is set before the stage is cleared, so there is no
    // moment with neither.
    error.set(result->error().message);
    stage.set(std::nullopt);
}

}  // namespace shellworks::views
