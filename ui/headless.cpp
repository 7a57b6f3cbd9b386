/*
 * Stands in for the page: a map of nodes is built from the JSON patch batches the Runtime
 * delivers, and events, channel messages and chooser clicks go back to it as JSON messages. The
 * deliver link records each text and applies patches at once, while the queries and the HTML
 * output only read the map. A handler's effect may wait for a render, so a test calls settle
 * between sending a message and looking at the model. Broken patches abort the process, so the
 * test stops at the batch that caused it.
 */
#include "ui/headless.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace ui {

namespace {
using base::json::Value;

// The body is taken by value, and "k" is the field by which Runtime::receive picks its branch:
// end(7) sends an object with c 7 and k "end".
std::string message(const char* kind, Value body) {
    body["k"] = kind;
    return base::json::to_compact(body);
}

// Compares whole words between spaces, so in "kit-set head" the class "kit" is not found: the
// words tried are "kit-set" and "head".
bool has_class(const PageNode& n, const std::string& cls) {
    for (auto& [name, value] : n.attrs) {
        if (name != "class") continue;
        size_t at = 0;
        while (at <= value.size()) {
            size_t end = value.find(' ', at);
            if (end == std::string::npos) end = value.size();
            if (value.compare(at, end - at, cls) == 0 && end - at == cls.size()) return true;
            at = end + 1;
        }
    }
    return false;
}
}  // namespace

Headless::Headless(Element root) : Headless(std::move(root), Options{}) {}

Headless::Headless(Element root, Options options) {
    // The body is node 0 and must exist before the mount, whose patches may name it as a parent;
    // nodes_.at throws for an id it does not hold.
    nodes_[0] = PageNode{.tag = "body", .attached = true};
    PageLink link;
    link.deliver = [this](Outgoing kind, const std::string& text) {
        delivered.emplace_back(kind, text);
        if (kind == Outgoing::Patches) {
            batches.push_back(text);
            apply(text);
        } else {
            scripts.push_back(text);
        }
    };
    link.choose_files = [this](const FileRequest& request, std::function<void(std::vector<std::string>)> done) {
        chooser_requests.push_back(request);
        std::vector<std::string> answer;
        if (!chooser_answers.empty()) {
            answer = std::move(chooser_answers.front());
            chooser_answers.pop_front();
        }
        // A real chooser answers later, from the main loop.
        detail::post_to_ui([done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
    };
    // Taking empties the list, so a second drop carries no files unless the test fills `dropped`
    // again.
    link.take_dropped_files = [this] { return std::exchange(dropped, {}); };
    runtime_ = std::make_unique<Runtime>(std::move(link));
    if (options.ready) runtime_->page_ready();
    runtime_->mount(std::move(root));
}

// The runtime goes first, while the records and the node map that its link writes to through
// `this` still stand.
Headless::~Headless() { runtime_.reset(); }

// Each pass either flushes a pending render or runs one main loop iteration without blocking, and
// the loop ends when neither has work. The limit of 10000 passes ends a test whose renders keep
// asking for more.
void Headless::settle() {
    for (int i = 0; i < 10000; ++i) {
        if (runtime_->pending()) {
            runtime_->flush();
            continue;
        }
        if (!g_main_context_iteration(nullptr, FALSE)) break;
    }
}

void Headless::run_for(int ms) {
    // The monotonic clock counts microseconds: 50 ms adds 50000. Widening before the
    // multiplication keeps long waits from overflowing an int.
    gint64 until = g_get_monotonic_time() + gint64(ms) * 1000;
    while (g_get_monotonic_time() < until) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    settle();
}

// Goes in as a message, so it passes through the decoding in receive, unlike the constructor's
// direct call.
void Headless::page_ready() { runtime_->receive(R"({"k":"ready"})"); }

void Headless::page_lost() {
    // The model is emptied before the runtime is told, so patches sent in answer would build on
    // the bare body.
    nodes_.clear();
    nodes_[0] = PageNode{.tag = "body", .attached = true};
    runtime_->page_lost();
}

// Each patch is an array that starts with the operation's number, mostly followed by a node id:
// [2,5,"title","Close"] sets the attribute title of node 5.
void Headless::apply(const std::string& batch) {
    auto parsed = base::json::parse(batch);
    if (!parsed || !parsed->is_array()) {
        std::fprintf(stderr, "a patch batch that is not a JSON array: %s\n", batch.c_str());
        std::abort();
    }
    auto u = [](const Value& v) { return static_cast<uint32_t>(v.as_double()); };
    // Takes a node out of its parent's list but keeps it and its subtree. A node not yet inserted
    // has parent 0 only by default; without the test of `attached`, erase would be given end()
    // when the search of the body's children fails.
    auto detach = [this](uint32_t id) {
        auto& n = nodes_.at(id);
        if (!n.attached) return;
        auto& siblings = nodes_.at(n.parent).children;
        siblings.erase(std::find(siblings.begin(), siblings.end(), id));
        n.attached = false;
    };
    // Replacing in place keeps the order of the list, so the output of html() does not shuffle
    // when a value changes.
    auto set = [](auto& list, const std::string& name, const std::string& value) {
        for (auto& [k, v] : list)
            if (k == name) {
                v = value;
                return;
            }
        list.emplace_back(name, value);
    };
    auto unset = [](auto& list, const std::string& name) {
        std::erase_if(list, [&](auto& kv) { return kv.first == name; });
    };
    for (const Value& op : parsed->as_array()) {
        const auto& a = op.as_array();
        switch (static_cast<int>(a[0].as_double())) {
            // Operations 0 and 1 make a tag and a text. The new node is detached and appears in
            // html() only once operation 8 has placed it.
            case 0: nodes_[u(a[1])] = PageNode{.id = u(a[1]), .tag = a[2].as_string(), .svg = a[3].as_double() != 0}; break;
            case 1: nodes_[u(a[1])] = PageNode{.id = u(a[1]), .text = a[2].as_string()}; break;
            case 2: set(nodes_.at(u(a[1])).attrs, a[2].as_string(), a[3].as_string()); break;
            case 3: unset(nodes_.at(u(a[1])).attrs, a[2].as_string()); break;
            case 4: set(nodes_.at(u(a[1])).styles, a[2].as_string(), a[3].as_string()); break;
            case 5: unset(nodes_.at(u(a[1])).styles, a[2].as_string()); break;
            // A property comes as a string or a boolean; the boolean is stored as "true" or
            // "false", so the map holds only text.
            case 6:
                nodes_.at(u(a[1])).props[a[2].as_string()] =
                    a[3].is_string() ? a[3].as_string() : (a[3].as_bool() ? "true" : "false");
                break;
            case 7: nodes_.at(u(a[1])).text = a[2].as_string(); break;
            // Inserts or moves a node; `before` 0 means at the end. With children 4, 5, 6 under
            // node 1, [8,1,6,4] first takes out 6, then finds 4 and leaves 6, 4, 5.
            case 8: {
                uint32_t parent = u(a[1]), id = u(a[2]), before = u(a[3]);
                // Detaching comes before the search for `before`: in a move under the same parent,
                // the erase would invalidate an iterator found earlier.
                detach(id);
                auto& children = nodes_.at(parent).children;
                auto at = before ? std::find(children.begin(), children.end(), before) : children.end();
                if (before && at == children.end()) {
                    std::fprintf(stderr, "insert before %u, which is not a child of %u\n", before, parent);
                    std::abort();
                }
                children.insert(at, id);
                auto& n = nodes_.at(id);
                n.parent = parent;
                n.attached = true;
                break;
            }
            case 9: {
                uint32_t id = u(a[1]);
                detach(id);
                // The page forgets the whole subtree.
                std::vector<uint32_t> stack{id};
                while (!stack.empty()) {
                    uint32_t x = stack.back();
                    stack.pop_back();
                    // The children are stacked before their parent is erased, because the erase
                    // frees the list that names them.
                    for (uint32_t c : nodes_.at(x).children) stack.push_back(c);
                    nodes_.erase(x);
                }
                break;
            }
            case 10: nodes_.at(u(a[1])).listeners[a[2].as_string()] = static_cast<int>(a[3].as_double()); break;
            case 11: nodes_.at(u(a[1])).listeners.erase(a[2].as_string()); break;
            case 12: break;  // the inputs seen: a headless page has no typing of its own
            default: std::fprintf(stderr, "unknown patch %s\n", base::json::to_compact(op).c_str()); std::abort();
        }
    }
}

// The pointer survives changes to other nodes, since std::map does not move its entries, but not
// the removal of this node or page_lost.
const PageNode* Headless::node(uint32_t id) const {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

// Visits a node before its children, which gives the document order that find and text_of rely on.
void Headless::walk(uint32_t id, const std::function<void(const PageNode&)>& visit) const {
    const auto& n = nodes_.at(id);
    visit(n);
    for (uint32_t c : n.children) walk(c, visit);
}

// Empty query fields match everything, and the filled ones must all hold. `text` is compared with
// the whole text under an element, so for a button holding a span with "Save" both match and the
// button comes first. `attr` alone asks for presence; `attr_value` counts only together with it.
std::vector<uint32_t> Headless::find_all(const Query& q) const {
    std::vector<uint32_t> out;
    walk(0, [&](const PageNode& n) {
        if (n.id == 0 || n.tag.empty()) return;
        if (!q.tag.empty() && n.tag != q.tag) return;
        if (!q.cls.empty() && !has_class(n, q.cls)) return;
        if (!q.text.empty() && text_of(n.id) != q.text) return;
        if (!q.attr.empty()) {
            auto it = std::find_if(n.attrs.begin(), n.attrs.end(), [&](auto& kv) { return kv.first == q.attr; });
            if (it == n.attrs.end() || (!q.attr_value.empty() && it->second != q.attr_value)) return;
        }
        out.push_back(n.id);
    });
    return out;
}

std::optional<uint32_t> Headless::find(const Query& q) const {
    auto all = find_all(q);
    if (all.empty()) return std::nullopt;
    return all.front();
}

// Aborts with the page's HTML on a miss, so a caller can use the id without testing it.
uint32_t Headless::get(const Query& q) const {
    auto found = find(q);
    if (!found) {
        std::fprintf(stderr, "no element with tag '%s' class '%s' text '%s' attr '%s' in:\n%s\n", q.tag.c_str(),
                     q.cls.c_str(), q.text.c_str(), q.attr.c_str(), html().c_str());
        std::abort();
    }
    return *found;
}

std::string Headless::text_of(uint32_t id) const {
    std::string out;
    walk(id, [&](const PageNode& n) {
        if (n.tag.empty()) out += n.text;
    });
    return out;
}

// Properties are written with a leading dot, as in .value="x", to tell them from attributes of the
// same name. Text and values stand as they are, which differs from to_html.
void Headless::write(std::string& out, uint32_t id) const {
    const auto& n = nodes_.at(id);
    if (n.tag.empty()) {
        out += n.text;
        return;
    }
    out += '<' + n.tag;
    for (auto& [k, v] : n.attrs) out += fmt::format(" {}=\"{}\"", k, v);
    if (!n.styles.empty()) {
        out += " style=\"";
        for (size_t i = 0; i < n.styles.size(); ++i) out += fmt::format("{}{}: {}", i ? "; " : "", n.styles[i].first, n.styles[i].second);
        out += '"';
    }
    for (auto& [k, v] : n.props) out += fmt::format(" .{}=\"{}\"", k, v);
    out += '>';
    for (uint32_t c : n.children) write(out, c);
    out += "</" + n.tag + '>';
}

std::string Headless::html(uint32_t id) const {
    std::string out;
    write(out, id);
    return out;
}

std::string Headless::html() const {
    std::string out;
    for (uint32_t c : nodes_.at(0).children) write(out, c);
    return out;
}

// Climbs from the target through its parents and sends one message for each node that listens for
// the type; a detached target sends nothing. For a button 7 in a div 3, the order is 7, 3, then
// the body 0.
void Headless::fire(uint32_t target, const std::string& type, Value data) {
    for (uint32_t id = target;;) {
        const PageNode* n = node(id);
        if (!n || !n->attached) return;
        auto it = n->listeners.find(type);
        if (it != n->listeners.end()) {
            Value m = Value::object();
            m["id"] = id;
            m["t"] = type;
            m["d"] = data;
            runtime_->receive(message("ev", std::move(m)));
            // Flag 2 ends the climb after this node's own message is sent, so flags 2 and 3 both
            // stop it; flag 1 plays no part here.
            if (it->second & 2) return;
        }
        // The body's parent is also 0, so without this return the climb would never end.
        if (id == 0) return;
        id = n->parent;
    }
}

// Only the event is sent; the model's own value property changes solely through a patch from the
// runtime.
void Headless::input(uint32_t target, const std::string& value) {
    Value d = Value::object();
    d["value"] = value;
    fire(target, "input", d);
}

void Headless::key(uint32_t target, const std::string& k, bool ctrl, bool shift) {
    Value d = Value::object();
    d["key"] = k;
    d["ctrl"] = ctrl;
    d["shift"] = shift;
    fire(target, "keydown", d);
}

// Sent for the target alone, without bubbling. The attribute "multiple" counts by its presence,
// whatever its value, and a missing "accept" is sent as an empty string.
void Headless::click_file_input(uint32_t target) {
    const PageNode* n = node(target);
    Value m = Value::object();
    m["id"] = target;
    bool multiple = n && std::any_of(n->attrs.begin(), n->attrs.end(), [](auto& kv) { return kv.first == "multiple"; });
    m["multiple"] = multiple;
    std::string accept;
    if (n)
        for (auto& [k, v] : n->attrs)
            if (k == "accept") accept = v;
    m["accept"] = accept;
    runtime_->receive(message("file", std::move(m)));
}

void Headless::post(uint64_t channel, const Value& value) {
    Value m = Value::object();
    m["c"] = channel;
    m["v"] = value;
    runtime_->receive(message("msg", std::move(m)));
}

// The runtime forgets the channel on this message, so a later post to the same id is ignored.
void Headless::end(uint64_t channel) {
    Value m = Value::object();
    m["c"] = channel;
    runtime_->receive(message("end", std::move(m)));
}

// Searches from the newest script back and skips those that contain the needle but do not open a
// channel.
std::optional<uint64_t> Headless::channel_of(const std::string& needle) const {
    for (auto it = scripts.rbegin(); it != scripts.rend(); ++it) {
        if (it->find(needle) == std::string::npos) continue;
        if (it->rfind("__ui.channel(", 0) != 0) continue;
        // The prefix is 13 characters long, and stoull stops at the first character that is not a
        // digit: "__ui.channel(42, " gives 42.
        return std::stoull(it->substr(13));
    }
    return std::nullopt;
}

}  // namespace ui
