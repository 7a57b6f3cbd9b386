#pragma once
// A host without a browser, for tests: it keeps a model of the page built only from the
// patches the runtime sends (so a test sees what a page would show), records the scripts it
// evaluates, answers file choosers from a script of answers, and sends events the way the
// page's interpreter does (bubbling from the target, stopping where a handler says so).

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_value.hpp"
#include "ui/runtime.hpp"

namespace ui {

struct PageNode {
    uint32_t id = 0;
    std::string tag;  // empty for a text
    bool svg = false;
    std::string text;
    std::vector<std::pair<std::string, std::string>> attrs;  // in the order they were first set
    std::vector<std::pair<std::string, std::string>> styles;
    std::map<std::string, std::string> props;
    std::map<std::string, int> listeners;  // event → flags (1 prevent default, 2 stop propagation)
    uint32_t parent = 0;
    std::vector<uint32_t> children;
    bool attached = false;
};

class Headless {
public:
    struct Options {
        bool ready = true;  // the page says it is ready at once
    };
    explicit Headless(Element root);
    Headless(Element root, Options options);
    ~Headless();

    Runtime& runtime() { return *runtime_; }
    // Runs the main loop until nothing is waiting for this turn (renders, effects, posted results).
    void settle();
    // Runs the main loop for about `ms` milliseconds (timers of tasks).
    void run_for(int ms);
    void page_ready();
    // The page went away: its model is emptied as a fresh page would be, not yet ready.
    void page_lost();

    // The page's body content as HTML, from the patches received.
    std::string html() const;
    std::string html(uint32_t id) const;
    const PageNode* node(uint32_t id) const;
    // The first element (document order) with the tag and/or the class and/or whose text is `text`.
    struct Query {
        std::string tag;
        std::string cls;
        std::string text;
        std::string attr;
        std::string attr_value;
    };
    std::optional<uint32_t> find(const Query& query) const;
    std::vector<uint32_t> find_all(const Query& query) const;
    uint32_t get(const Query& query) const;  // fails the test when absent
    std::string text_of(uint32_t id) const;

    // Events as the page sends them: from the target up, while no handler stops them.
    void fire(uint32_t target, const std::string& type, base::json::Value data = base::json::Value::object());
    void click(uint32_t target) { fire(target, "click"); }
    void input(uint32_t target, const std::string& value);
    void key(uint32_t target, const std::string& key, bool ctrl = false, bool shift = false);
    // A click on a file input: what the page's interpreter reports instead of opening a chooser.
    void click_file_input(uint32_t target);
    // A message posted by the page side of eval channel `channel`, and the end of one.
    void post(uint64_t channel, const base::json::Value& value);
    void end(uint64_t channel);
    // The id of the newest eval channel whose script contains `needle`.
    std::optional<uint64_t> channel_of(const std::string& needle) const;

    std::vector<std::pair<Outgoing, std::string>> delivered;  // everything, in order
    std::vector<std::string> scripts;       // evaluated scripts, in order
    std::vector<std::string> batches;       // patch batches, in order
    std::vector<FileRequest> chooser_requests;
    std::deque<std::vector<std::string>> chooser_answers;  // the next answers; none: cancelled
    std::vector<std::string> dropped;       // what the next drop carries

private:
    void apply(const std::string& batch);
    void walk(uint32_t id, const std::function<void(const PageNode&)>& visit) const;
    void write(std::string& out, uint32_t id) const;

    std::map<uint32_t, PageNode> nodes_;
    std::unique_ptr<Runtime> runtime_;
};

}  // namespace ui
