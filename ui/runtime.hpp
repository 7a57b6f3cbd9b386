#pragma once
// The runtime: it keeps the mounted component tree of one page, renders again only the
// components whose signals changed (once per main-loop turn, shallowest first), diffs their
// new element trees against the mounted ones (keyed children by key, the rest by place) and
// sends the changes to the page's interpreter as one batch of patches. Events come back from
// the page with their data and run the handlers of the element that still has them.
//
// Everything here runs on the UI thread, the one that runs the GLib main loop.

#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json_value.hpp"
#include "ui/element.hpp"
#include "ui/signal.hpp"
#include "ui/task.hpp"

namespace ui {

struct Scope;

// One mounted element. Tags and texts have a DOM node in the page, named by `id`.
struct Node {
    Element::Kind kind = Element::Kind::Empty;
    uint32_t id = 0;
    bool svg = false;
    Node* parent = nullptr;
    Scope* owner = nullptr;  // the component whose render made this node
    Element el;              // as last rendered, without its children
    std::vector<std::unique_ptr<Node>> children;
    std::unique_ptr<Scope> scope;  // for a component
};

namespace detail {
struct Effect;
}

// A mounted component: its properties, its hooks and what it rendered.
struct Scope : detail::Observer {
    Runtime* runtime = nullptr;
    Scope* parent = nullptr;
    Node* host = nullptr;  // the component's node in its parent's tree
    int depth = 0;
    std::shared_ptr<const detail::ComponentDesc> desc;
    std::deque<std::pair<const std::type_info*, std::shared_ptr<void>>> hooks;
    size_t next_hook = 0;
    std::vector<std::pair<const std::type_info*, std::shared_ptr<void>>> contexts;
    std::vector<std::function<void()>> drops;
    detail::TaskSet tasks;
    std::vector<std::shared_ptr<detail::Effect>> effects;
    std::unique_ptr<Node> root;
    bool dirty = false;
    bool rendered = false;  // its first render is done

    ~Scope() override;
    void notify() override;
};

// What the page asks of the host when a file input is clicked.
struct FileRequest {
    bool multiple = false;
    std::string accept;
};

enum class Outgoing { Patches, Script };

// How a runtime reaches its page; a host fills it.
struct PageLink {
    // One message for the page, in order, once the page is ready: a batch of patches (a JSON
    // array) or a script to evaluate.
    std::function<void(Outgoing kind, const std::string& text)> deliver;
    // Opens a file chooser; `done` gets the chosen paths (none when cancelled), on the UI thread.
    std::function<void(const FileRequest&, std::function<void(std::vector<std::string>)> done)> choose_files;
    // The paths of the files of the last drop on the view, taken once.
    std::function<std::vector<std::string>()> take_dropped_files;
};

// The page side of one long-lived evaluation: the JSON values it posted, in order.
class EvalChannel {
public:
    struct State {
        std::deque<base::json::Value> queue;
        bool closed = false;
        std::coroutine_handle<> waiting;
        detail::Context context;
    };

    EvalChannel() = default;
    explicit EvalChannel(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // The next value, or nothing once the evaluation ended (or failed) and all were taken.
    struct Next {
        explicit Next(std::shared_ptr<State> s) : state(std::move(s)) {}
        std::shared_ptr<State> state;
        bool await_ready() const { return !state->queue.empty() || state->closed; }
        void await_suspend(std::coroutine_handle<> h) {
            state->waiting = h;
            state->context = detail::current_context();
        }
        std::optional<base::json::Value> await_resume();
        Next(const Next&) = delete;
        ~Next() {
            if (state) state->waiting = {};
        }
    };
    Next recv() const { return Next{state_}; }
    std::optional<base::json::Value> try_recv() const;
    bool valid() const { return state_ != nullptr; }

private:
    std::shared_ptr<State> state_;
};

class Runtime {
public:
    explicit Runtime(PageLink link);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Renders `root` into the page's body.
    void mount(Element root);
    // One message from the page (JSON).
    void receive(std::string_view message);
    // Renders now what is waiting for the next turn of the main loop.
    void flush();
    // Delivers what waited for the page; the page's interpreter says so itself.
    void page_ready();
    // The page is gone (its process died) and a fresh one is loading. When that one is ready
    // it gets the whole mounted tree, the scripts the mounted components started in the page
    // (those of their first renders and the channels still listened to), and the page
    // effects run again; nothing is mounted anew, so no component loses its state.
    void page_lost();
    bool ready() const { return ready_; }
    bool pending() const { return scheduled_ != 0; }

    // Fire-and-forget evaluation in the page, in order; queued until the page is ready. Asked
    // for while a component renders, it goes after that render's patches.
    void eval(std::string text);
    // An evaluation whose script gets a `channel` whose `send(value)` posts JSON values back.
    EvalChannel eval_channel(std::string text);

    const Node* root() const { return root_.get(); }

    // Internals used by scopes, effects and hooks.
    void mark_dirty(Scope* scope);
    void queue_effect(detail::Effect* effect);
    void forget(Scope* scope);
    void spawn_owned(Task task, Scope* owner);
    bool rendering() const { return rendering_; }

private:
    struct Ops;

    void schedule();
    static int on_idle(void* self);
    void send(Outgoing kind, std::string text);
    void send_patches();
    void run_effects();
    void restore_fields();
    void resend(Node& node);
    void restart_page();

    Element render(Scope* scope);
    void rerender(Scope* scope);
    std::unique_ptr<Node> create(Element&& e, Node* parent, Scope* owner, bool svg);
    void patch(Node& node, Element&& e, uint32_t dom_parent, uint32_t next);
    void reconcile(std::unique_ptr<Node>& slot, Element&& e, Node* parent, Scope* owner, uint32_t dom_parent,
                   uint32_t next);
    void diff_children(Node& node, std::vector<Element>&& next_children, uint32_t dom_parent, uint32_t after);
    void diff_keyed(Node& node, std::vector<Element>&& next_children, uint32_t dom_parent, uint32_t after);
    void insert(Node& node, uint32_t dom_parent, uint32_t before);
    void remove(std::unique_ptr<Node> node, bool in_page);
    void forget_subtree(Node& node);
    void update_listeners(Node& node, std::vector<Listener>&& next);
    void dispatch(const base::json::Value& message);
    void open_chooser(const base::json::Value& message);

    PageLink link_;
    std::unique_ptr<Ops> ops_;
    std::unique_ptr<Node> root_;
    std::unordered_map<uint32_t, Node*> listening_;  // nodes that have handlers, by DOM id
    std::vector<Scope*> dirty_;
    std::vector<uint32_t> touched_;  // fields that had an input or change since the last flush
    std::vector<Scope*>* batch_ = nullptr;  // the scopes being rendered by flush
    std::vector<std::weak_ptr<detail::Effect>> effects_;
    std::vector<std::string> deferred_;  // scripts asked for during a render
    std::deque<std::pair<Outgoing, std::string>> waiting_;
    // Scripts a fresh page must get again, in the order they were first asked for: those of a
    // component's first render (owner) and those of channels (channel, while it is listened to).
    struct Standing {
        Scope* owner = nullptr;
        uint64_t channel = 0;
        std::string text;
    };
    std::vector<Standing> standing_;
    bool lost_ = false;  // the page went away; the next ready one gets everything anew
    std::unordered_map<uint64_t, std::weak_ptr<EvalChannel::State>> channels_;
    detail::TaskSet tasks_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    uint32_t next_id_ = 1;
    uint64_t next_channel_ = 1;
    uint64_t inputs_seen_ = 0;  // the page's last input or change event received
    unsigned scheduled_ = 0;
    bool ready_ = false;
    bool rendering_ = false;
};

// The runtime of the running render, handler, effect or task.
Runtime& current_runtime();
// Evaluation in the current runtime's page.
void eval(std::string text);
EvalChannel eval_channel(std::string text);

// ---- Hooks: called by a component while it renders, in the same order on every render.

namespace detail {
Scope& rendering_scope(const char* hook);
std::shared_ptr<void>* next_hook_slot(Scope& scope, const std::type_info& type);

struct Effect : Observer, std::enable_shared_from_this<Effect> {
    Runtime* runtime = nullptr;
    Scope* owner = nullptr;
    std::function<void()> fn;
    bool queued = false;
    bool page = false;  // runs again for a page loaded anew
    void notify() override;
    void run();
};
}  // namespace detail

// A value made by `init` on the first render and kept for the life of the component.
template <class T, class F>
T& use_hook(F&& init) {
    Scope& scope = detail::rendering_scope("use_hook");
    std::shared_ptr<void>* slot = detail::next_hook_slot(scope, typeid(T));
    if (!*slot) *slot = std::make_shared<T>(std::forward<F>(init)());
    return *static_cast<T*>(slot->get());
}

// Runs `fn` when the component goes away (the one given at the first render).
void use_drop(std::function<void()> fn);

template <class T>
Signal<T> use_signal(T initial) {
    return use_hook<Signal<T>>([&] { return Signal<T>(std::move(initial)); });
}

template <class F>
auto use_memo(F compute) -> Memo<std::invoke_result_t<F&>> {
    using T = std::invoke_result_t<F&>;
    return use_hook<Memo<T>>([&] { return Memo<T>(std::function<T()>(std::move(compute))); });
}

// An effect: runs after the render's patches reached the page queue, and again after any
// signal it read changed.
void use_effect(std::function<void()> fn);
// An effect that puts state into the page: it also runs again when the page is loaded anew.
void use_page_effect(std::function<void()> fn);

// A task started at the first render and owned by the component.
void use_task(const std::function<Task()>& start);

// One callback for the component's life, its body renewed on every render.
template <class... Args, class F>
Callback<Args...> use_callback(F fn) {
    Callback<Args...>& cb = use_hook<Callback<Args...>>([] { return Callback<Args...>([](Args...) {}); });
    cb.replace(std::function<void(Args...)>(std::move(fn)));
    return cb;
}

namespace detail {
void provide(Scope& scope, const std::type_info& type, std::shared_ptr<void> value);
std::shared_ptr<void> find_context(Scope& scope, const std::type_info& type);
[[noreturn]] void missing_context(const char* type);
}  // namespace detail

// Gives `value` to this component's descendants (the first render's value).
template <class T>
void provide_context(T value) {
    Scope& scope = detail::rendering_scope("provide_context");
    use_hook<bool>([&] {
        detail::provide(scope, typeid(T), std::make_shared<T>(std::move(value)));
        return true;
    });
}

// The nearest ancestor's value of type T, or nothing.
template <class T>
std::optional<T> try_use_context() {
    Scope& scope = detail::rendering_scope("use_context");
    auto found = detail::find_context(scope, typeid(T));
    if (!found) return std::nullopt;
    return *static_cast<T*>(found.get());
}

// The nearest ancestor's value of type T; its absence is a broken invariant.
template <class T>
T use_context() {
    auto value = try_use_context<T>();
    if (!value) detail::missing_context(typeid(T).name());
    return std::move(*value);
}

}  // namespace ui
