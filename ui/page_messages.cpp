// Messages from the page: its readiness, events decoded and handed to their handlers, file
// inputs' choosers, and the channels of evaluations.
#include <algorithm>

#include "base/json_reader.hpp"
#include "ui/runtime.hpp"

namespace ui {

namespace {
// A field that is missing or of another type reads as 0, and likewise as false or an empty string
// in the two helpers below, so an odd message yields defaults.
double number_at(const base::json::Value& d, std::string_view key) {
    const auto* v = d.find(key);
    return v && v->is_number() ? v->as_double() : 0;
}
bool bool_at(const base::json::Value& d, std::string_view key) {
    const auto* v = d.find(key);
    return v && v->is_bool() && v->as_bool();
}
std::string string_at(const base::json::Value& d, std::string_view key) {
    const auto* v = d.string_at(key);
    return v ? *v : std::string();
}
}  // namespace

// Text that is not a JSON object, or whose "k" is unknown, is dropped without effect.
void Runtime::receive(std::string_view message) {
    auto parsed = base::json::parse(message);
    if (!parsed || !parsed->is_object()) return;
    const auto& m = *parsed;
    std::string kind = string_at(m, "k");
    if (kind == "ready") {
        page_ready();
    } else if (kind == "ev") {
        // The maximum keeps the number from going back: after 9, a message with 7 leaves 9.
        if (const auto* seq = m.find("s"); seq && seq->is_number())
            inputs_seen_ = std::max(inputs_seen_, static_cast<uint64_t>(seq->as_double()));
        dispatch(m);
        // Done after the handler has run, and also when no listener was found, so the element is
        // marked touched even if no signal changed.
        if (std::string type = string_at(m, "t"); type == "input" || type == "change") {
            touched_.push_back(static_cast<uint32_t>(number_at(m, "id")));
            schedule();
        }
    } else if (kind == "file") {
        open_chooser(m);
    } else if (kind == "msg" || kind == "end") {
        uint64_t id = static_cast<uint64_t>(number_at(m, "c"));
        auto it = channels_.find(id);
        if (it == channels_.end()) return;
        // The map holds only weak pointers, so a channel that nobody keeps any more is cleared
        // away at its next message.
        auto state = it->second.lock();
        if (!state) {
            channels_.erase(it);
            return;
        }
        if (kind == "msg") {
            const auto* v = m.find("v");
            state->queue.push_back(v ? *v : base::json::Value());
        } else {
            // Values already queued stay readable through the state; only the map's entry goes, so
            // later messages for this id are ignored.
            state->closed = true;
            channels_.erase(it);
        }
        // The handle is cleared before the resume, so a coroutine that waits again at once can
        // store a new one without losing it.
        if (auto h = std::exchange(state->waiting, {})) detail::resume(h, state->context);
    }
}

void Runtime::dispatch(const base::json::Value& m) {
    std::string type = string_at(m, "t");
    std::vector<std::string> dropped;
    // Taken before the element is looked up, so files dropped on an element that is gone are not
    // left over for the next drop.
    if (type == "drop" && link_.take_dropped_files) dropped = link_.take_dropped_files();
    auto it = listening_.find(static_cast<uint32_t>(number_at(m, "id")));
    if (it == listening_.end()) return;  // the element is gone
    Node* node = it->second;
    auto& listeners = node->el.listeners;
    auto l = std::find_if(listeners.begin(), listeners.end(), [&](auto& x) { return x.event == type; });
    if (l == listeners.end() || !l->fn) return;
    static const base::json::Value none = base::json::Value::object();
    const auto* found = m.find("d");
    const auto& d = found && found->is_object() ? *found : none;
    Event event;
    event.type = type;
    event.value = string_at(d, "value");
    event.checked = bool_at(d, "checked");
    // Index 0 is a real choice, so an absent index must become -1 and not the 0 that number_at
    // would give.
    event.selected_index = d.find("index") ? static_cast<int>(number_at(d, "index")) : -1;
    event.key = string_at(d, "key");
    event.ctrl = bool_at(d, "ctrl");
    event.shift = bool_at(d, "shift");
    event.button = static_cast<int>(number_at(d, "button"));
    event.clicks = static_cast<int>(number_at(d, "clicks"));
    event.client_x = number_at(d, "cx");
    event.client_y = number_at(d, "cy");
    event.offset_x = number_at(d, "ox");
    event.offset_y = number_at(d, "oy");
    event.files = std::move(dropped);
    // A field that is not a string becomes an empty one, which keeps the positions: "a", null, "b"
    // gives "a", "", "b".
    if (const auto* fields = d.find("fields"); fields && fields->is_array())
        for (const auto& f : fields->as_array()) event.fields.push_back(f.is_string() ? f.as_string() : std::string());
    // The copy keeps the function alive while it runs, even if the handler causes this listener to
    // be replaced or removed.
    Handler fn = l->fn;
    detail::InContext in({this, node->owner});
    fn(event);
}

void Runtime::open_chooser(const base::json::Value& m) {
    uint32_t id = static_cast<uint32_t>(number_at(m, "id"));
    if (!listening_.count(id) || !link_.choose_files) return;
    FileRequest request{.multiple = bool_at(m, "multiple"), .accept = string_at(m, "accept")};
    // The answer may come long after the request, so the callback holds a copy of `alive_` and
    // tests it before touching `this`. It captures the id and not the node, which may be gone by
    // then, and looks up both element and listener again.
    link_.choose_files(request, [this, alive = alive_, id](std::vector<std::string> paths) {
        if (!*alive || paths.empty()) return;  // cancelled: nothing changes
        auto it = listening_.find(id);
        if (it == listening_.end()) return;
        Node* node = it->second;
        auto& listeners = node->el.listeners;
        // The paths go to the element's "change" listener as it stands when the answer comes, not
        // when the chooser was opened.
        auto l = std::find_if(listeners.begin(), listeners.end(), [](auto& x) { return x.event == "change"; });
        if (l == listeners.end() || !l->fn) return;
        Event event;
        event.type = "change";
        event.files = std::move(paths);
        Handler fn = l->fn;
        detail::InContext in({this, node->owner});
        fn(event);
    });
}

}  // namespace ui
