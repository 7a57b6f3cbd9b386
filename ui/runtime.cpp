#include "ui/runtime.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/json_reader.hpp"

namespace ui {

namespace detail {
namespace {
thread_local Scope* rendering = nullptr;
}

Scope& rendering_scope(const char* hook) {
    if (!rendering) {
        std::fprintf(stderr, "%s called outside a component's render\n", hook);
        std::abort();
    }
    return *rendering;
}

std::shared_ptr<void>* next_hook_slot(Scope& scope, const std::type_info& type) {
    size_t index = scope.next_hook++;
    if (index < scope.hooks.size()) {
        if (*scope.hooks[index].first != type) {
            std::fprintf(stderr, "hooks were called in another order than on the first render\n");
            std::abort();
        }
        return &scope.hooks[index].second;
    }
    scope.hooks.emplace_back(&type, nullptr);
    return &scope.hooks.back().second;
}

void provide(Scope& scope, const std::type_info& type, std::shared_ptr<void> value) {
    scope.contexts.emplace_back(&type, std::move(value));
}

std::shared_ptr<void> find_context(Scope& scope, const std::type_info& type) {
    for (Scope* s = &scope; s; s = s->parent)
        for (auto& [t, v] : s->contexts)
            if (*t == type) return v;
    return nullptr;
}

void missing_context(const char* type) {
    std::fprintf(stderr, "no context of type %s above this component\n", type);
    std::abort();
}

void Effect::notify() {
    if (queued) return;
    queued = true;
    runtime->queue_effect(this);
}

void Effect::run() {
    InContext in({runtime, owner});
    clear_sources();
    Tracking tracking(this);
    fn();
}

}  // namespace detail

// ---- Patches: one JSON array of operations, each an array led by its code.

namespace {
enum Op {
    CreateElement = 0,
    CreateText = 1,
    SetAttribute = 2,
    RemoveAttribute = 3,
    SetStyle = 4,
    RemoveStyle = 5,
    SetProperty = 6,
    SetText = 7,
    Insert = 8,
    Remove = 9,
    Listen = 10,
    Unlisten = 11,
    // The last input event the page had sent when this batch was made (see send_patches).
    InputsSeen = 12,
};

int flags_of(const EventOptions& o) {
    return (o.prevent_default ? 1 : 0) | (o.stop_propagation ? 2 : 0) | (o.with_fields ? 4 : 0);
}

bool same_kind(const Node& node, const Element& e) {
    if (node.kind != e.kind) return false;
    if (e.kind == Element::Kind::Tag) return node.el.tag == e.tag;
    if (e.kind == Element::Kind::Component) return node.el.component->fn == e.component->fn;
    return true;
}

uint32_t first_dom(const Node& node) {
    switch (node.kind) {
        case Element::Kind::Tag:
        case Element::Kind::Text: return node.id;
        case Element::Kind::Fragment:
            for (auto& c : node.children)
                if (uint32_t id = first_dom(*c)) return id;
            return 0;
        case Element::Kind::Component: return node.scope && node.scope->root ? first_dom(*node.scope->root) : 0;
        case Element::Kind::Empty: return 0;
    }
    return 0;
}

void top_dom(const Node& node, std::vector<uint32_t>& out) {
    switch (node.kind) {
        case Element::Kind::Tag:
        case Element::Kind::Text: out.push_back(node.id); break;
        case Element::Kind::Fragment:
            for (auto& c : node.children) top_dom(*c, out);
            break;
        case Element::Kind::Component:
            if (node.scope && node.scope->root) top_dom(*node.scope->root, out);
            break;
        case Element::Kind::Empty: break;
    }
}

uint32_t dom_parent_of(const Node& node) {
    for (const Node* p = node.parent; p; p = p->parent)
        if (p->kind == Element::Kind::Tag) return p->id;
    return 0;
}

// The DOM node that follows everything `node` puts in the page, or 0 for the parent's end.
uint32_t dom_after(const Node* node) {
    while (const Node* p = node->parent) {
        if (p->kind != Element::Kind::Component) {
            auto it = std::find_if(p->children.begin(), p->children.end(), [&](auto& c) { return c.get() == node; });
            if (it != p->children.end())
                for (++it; it != p->children.end(); ++it)
                    if (uint32_t id = first_dom(**it)) return id;
            if (p->kind == Element::Kind::Tag) return 0;
        }
        node = p;
    }
    return 0;
}

const Attr* find_attr(const std::vector<Attr>& list, std::string_view name) {
    for (auto& a : list)
        if (a.name == name) return &a;
    return nullptr;
}

// Indices (into `values`) of one longest strictly increasing subsequence; -1 entries skipped.
std::vector<char> longest_increasing(const std::vector<long>& values) {
    std::vector<size_t> tails;  // index of the last element of the best run of each length
    std::vector<long> previous(values.size(), -1);
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i] < 0) continue;
        auto it = std::lower_bound(tails.begin(), tails.end(), values[i],
                                   [&](size_t t, long v) { return values[t] < v; });
        if (it != tails.begin()) previous[i] = static_cast<long>(*(it - 1));
        if (it == tails.end()) tails.push_back(i);
        else *it = i;
    }
    std::vector<char> keep(values.size(), 0);
    long i = tails.empty() ? -1 : static_cast<long>(tails.back());
    while (i >= 0) {
        keep[static_cast<size_t>(i)] = 1;
        i = previous[static_cast<size_t>(i)];
    }
    return keep;
}

}  // namespace

struct Runtime::Ops {
    std::string out;
    size_t count = 0;

    void start(int code) {
        out += count++ ? ",[" : "[[";
        out += fmt::format_int(code).c_str();
    }
    void num(uint64_t v) {
        out += ',';
        out += fmt::format_int(v).c_str();
    }
    void str(std::string_view s) {
        out += ',';
        base::json::append_quoted(out, s);
    }
    void end() { out += ']'; }

    void create(uint32_t id, std::string_view tag, bool svg) {
        start(CreateElement), num(id), str(tag), num(svg ? 1 : 0), end();
    }
    void text(uint32_t id, std::string_view t) { start(CreateText), num(id), str(t), end(); }
    void set_text(uint32_t id, std::string_view t) { start(SetText), num(id), str(t), end(); }
    void pair(int code, uint32_t id, std::string_view name, std::string_view value) {
        start(code), num(id), str(name), str(value), end();
    }
    void single(int code, uint32_t id, std::string_view name) { start(code), num(id), str(name), end(); }
    void property(uint32_t id, const Attr& p) {
        start(SetProperty), num(id), str(p.name);
        if (p.name == "value") str(p.value);
        else out += p.value == "true" ? ",true" : ",false";
        end();
    }
    void insert(uint32_t parent, uint32_t id, uint32_t before) {
        start(Insert), num(parent), num(id), num(before), end();
    }
    void remove(uint32_t id) { start(Remove), num(id), end(); }
    void listen(uint32_t id, std::string_view event, int flags) {
        start(Listen), num(id), str(event), num(static_cast<uint64_t>(flags)), end();
    }
    std::string take() {
        out += ']';
        count = 0;
        return std::exchange(out, {});
    }
};

Scope::~Scope() {
    if (runtime) runtime->forget(this);
}

void Scope::notify() { runtime->mark_dirty(this); }

Runtime::Runtime(PageLink link) : link_(std::move(link)), ops_(std::make_unique<Ops>()) {}

Runtime::~Runtime() {
    *alive_ = false;
    if (scheduled_) g_source_remove(scheduled_);
    if (root_) remove(std::move(root_), false);
    tasks_.clear();
}

Runtime& current_runtime() {
    Runtime* rt = detail::current_context().runtime;
    if (!rt) {
        std::fprintf(stderr, "no UI runtime is running here\n");
        std::abort();
    }
    return *rt;
}

void eval(std::string text) { current_runtime().eval(std::move(text)); }
EvalChannel eval_channel(std::string text) { return current_runtime().eval_channel(std::move(text)); }

void use_drop(std::function<void()> fn) {
    Scope& scope = detail::rendering_scope("use_drop");
    use_hook<bool>([&] {
        scope.drops.push_back(std::move(fn));
        return true;
    });
}

void use_effect(std::function<void()> fn) {
    Scope& scope = detail::rendering_scope("use_effect");
    use_hook<bool>([&] {
        auto effect = std::make_shared<detail::Effect>();
        effect->runtime = scope.runtime;
        effect->owner = &scope;
        effect->fn = std::move(fn);
        scope.effects.push_back(effect);
        effect->notify();
        return true;
    });
}

void use_task(const std::function<Task()>& start) {
    Scope& scope = detail::rendering_scope("use_task");
    use_hook<bool>([&] {
        scope.runtime->spawn_owned(start(), &scope);
        return true;
    });
}

std::optional<base::json::Value> EvalChannel::Next::await_resume() {
    if (state->queue.empty()) return std::nullopt;
    auto v = std::move(state->queue.front());
    state->queue.pop_front();
    return v;
}

std::optional<base::json::Value> EvalChannel::try_recv() const {
    if (!state_ || state_->queue.empty()) return std::nullopt;
    auto v = std::move(state_->queue.front());
    state_->queue.pop_front();
    return v;
}

// ---- Scheduling

void Runtime::mark_dirty(Scope* scope) {
    if (scope->dirty) return;
    scope->dirty = true;
    dirty_.push_back(scope);
    schedule();
}

void Runtime::queue_effect(detail::Effect* effect) {
    effects_.push_back(effect->weak_from_this());
    schedule();
}

void Runtime::forget(Scope* scope) {
    std::erase(dirty_, scope);
    if (batch_) std::replace(batch_->begin(), batch_->end(), scope, static_cast<Scope*>(nullptr));
}

void Runtime::schedule() {
    if (scheduled_) return;
    scheduled_ = g_idle_add_full(G_PRIORITY_DEFAULT, &Runtime::on_idle, this, nullptr);
}

int Runtime::on_idle(void* self) {
    auto* rt = static_cast<Runtime*>(self);
    rt->scheduled_ = 0;
    rt->flush();
    return G_SOURCE_REMOVE;
}

void Runtime::flush() {
    if (scheduled_) {
        g_source_remove(scheduled_);
        scheduled_ = 0;
    }
    std::vector<Scope*> batch;
    batch.swap(dirty_);
    std::stable_sort(batch.begin(), batch.end(), [](Scope* a, Scope* b) { return a->depth < b->depth; });
    batch_ = &batch;
    rendering_ = true;
    for (Scope* scope : batch)
        if (scope && scope->dirty) rerender(scope);
    rendering_ = false;
    batch_ = nullptr;
    restore_fields();
    send_patches();
    run_effects();
}

// A field the person changed shows what the page holds, which the diff (rendered against
// rendered) doesn't see: one whose handler kept, clamped or refused the value would go on
// showing the refused one, and a row drawn again for another item would show its text. So
// after the render that follows an input or change, its controlled properties are sent
// again; the page sets those that differ, unless a newer input of the field is on its way.
void Runtime::restore_fields() {
    auto touched = std::move(touched_);
    touched_.clear();
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    std::function<void(const Node&)> resend = [&](const Node& node) {
        if (node.kind == Element::Kind::Tag)
            for (const Attr& p : node.el.props) ops_->property(node.id, p);
        for (auto& c : node.children) resend(*c);
        if (node.scope && node.scope->root) resend(*node.scope->root);
    };
    for (uint32_t id : touched)
        if (auto it = listening_.find(id); it != listening_.end()) resend(*it->second);
}

void Runtime::run_effects() {
    auto list = std::move(effects_);
    effects_.clear();
    for (auto& weak : list)
        if (auto effect = weak.lock()) {
            effect->queued = false;
            effect->run();
        }
}

void Runtime::send_patches() {
    if (ops_->count) {
        // A field's value made from an older input than the page has sent since would take
        // back what was typed meanwhile; the page keeps its own value until this catches up.
        if (inputs_seen_) ops_->start(InputsSeen), ops_->num(inputs_seen_), ops_->end();
        send(Outgoing::Patches, ops_->take());
    }
    auto scripts = std::move(deferred_);
    deferred_.clear();
    for (auto& s : scripts) send(Outgoing::Script, std::move(s));
}

void Runtime::send(Outgoing kind, std::string text) {
    if (ready_ && link_.deliver) link_.deliver(kind, text);
    else if (link_.deliver) waiting_.emplace_back(kind, std::move(text));
}

void Runtime::page_ready() {
    if (ready_) return;
    ready_ = true;
    while (!waiting_.empty()) {
        auto [kind, text] = std::move(waiting_.front());
        waiting_.pop_front();
        link_.deliver(kind, text);
    }
}

void Runtime::eval(std::string text) {
    if (rendering_) deferred_.push_back(std::move(text));
    else send(Outgoing::Script, std::move(text));
}

EvalChannel Runtime::eval_channel(std::string text) {
    uint64_t id = next_channel_++;
    // Channels whose handles are all gone are forgotten here, so a page that answers a short
    // evaluation once leaves no entry behind.
    std::erase_if(channels_, [](const auto& entry) { return entry.second.expired(); });
    auto state = std::make_shared<EvalChannel::State>();
    channels_[id] = state;
    eval(fmt::format("__ui.channel({}, async (channel) => {{\n{}\n}});", id, text));
    return EvalChannel(std::move(state));
}

void Runtime::spawn_owned(Task task, Scope* owner) {
    (owner ? owner->tasks : tasks_).start(std::move(task), {this, owner});
}

// ---- Rendering and diffing

void Runtime::mount(Element root) {
    if (root_) remove(std::move(root_), true);
    root_ = std::make_unique<Node>();
    root_->kind = Element::Kind::Fragment;
    rendering_ = true;
    std::vector<Element> children;
    children.push_back(std::move(root));
    diff_children(*root_, std::move(children), 0, 0);
    rendering_ = false;
    send_patches();
    run_effects();
}

Element Runtime::render(Scope* scope) {
    detail::InContext in({this, scope});
    Scope* outer = detail::rendering;
    detail::rendering = scope;
    scope->clear_sources();
    scope->next_hook = 0;
    scope->dirty = false;
    Element out;
    {
        detail::Tracking tracking(scope);
        out = scope->desc->render(scope->desc->fn, scope->desc->props.get());
    }
    detail::rendering = outer;
    return out;
}

void Runtime::rerender(Scope* scope) {
    Element out = render(scope);
    Node* host = scope->host;
    reconcile(scope->root, std::move(out), host, scope, dom_parent_of(*host), dom_after(host));
}

std::unique_ptr<Node> Runtime::create(Element&& e, Node* parent, Scope* owner, bool svg) {
    auto node = std::make_unique<Node>();
    node->kind = e.kind;
    node->parent = parent;
    node->owner = owner;
    node->svg = svg;
    std::vector<Element> children = std::move(e.children);
    e.children.clear();
    switch (e.kind) {
        case Element::Kind::Empty: break;
        case Element::Kind::Text:
            node->id = next_id_++;
            ops_->text(node->id, e.text);
            break;
        case Element::Kind::Tag: {
            node->svg = svg || e.tag == "svg";
            node->id = next_id_++;
            ops_->create(node->id, e.tag, node->svg);
            for (auto& a : e.attrs) ops_->pair(SetAttribute, node->id, a.name, a.value);
            for (auto& s : e.styles) ops_->pair(SetStyle, node->id, s.name, s.value);
            for (auto& l : e.listeners) ops_->listen(node->id, l.event, flags_of(l.options));
            if (!e.listeners.empty()) listening_[node->id] = node.get();
            node->children.reserve(children.size());
            for (auto& c : children) {
                auto child = create(std::move(c), node.get(), owner, node->svg);
                insert(*child, node->id, 0);
                node->children.push_back(std::move(child));
            }
            // After the children, so that a select's options exist when its value is set.
            for (auto& p : e.props) ops_->property(node->id, p);
            break;
        }
        case Element::Kind::Fragment:
            node->children.reserve(children.size());
            for (auto& c : children) node->children.push_back(create(std::move(c), node.get(), owner, svg));
            break;
        case Element::Kind::Component: {
            auto scope = std::make_unique<Scope>();
            scope->runtime = this;
            scope->parent = owner;
            scope->host = node.get();
            scope->depth = owner ? owner->depth + 1 : 0;
            scope->desc = e.component;
            Scope* raw = scope.get();
            node->scope = std::move(scope);
            Element out = render(raw);
            raw->root = create(std::move(out), node.get(), raw, svg);
            break;
        }
    }
    node->el = std::move(e);
    return node;
}

void Runtime::insert(Node& node, uint32_t dom_parent, uint32_t before) {
    switch (node.kind) {
        case Element::Kind::Tag:
        case Element::Kind::Text: ops_->insert(dom_parent, node.id, before); break;
        case Element::Kind::Fragment:
            for (auto& c : node.children) insert(*c, dom_parent, before);
            break;
        case Element::Kind::Component:
            if (node.scope->root) insert(*node.scope->root, dom_parent, before);
            break;
        case Element::Kind::Empty: break;
    }
}

void Runtime::remove(std::unique_ptr<Node> node, bool in_page) {
    if (in_page) {
        std::vector<uint32_t> ids;
        top_dom(*node, ids);
        for (uint32_t id : ids) ops_->remove(id);
    }
    forget_subtree(*node);
}

void Runtime::forget_subtree(Node& node) {
    for (auto& c : node.children) forget_subtree(*c);
    if (node.id && !node.el.listeners.empty()) listening_.erase(node.id);
    if (node.scope) {
        Scope& scope = *node.scope;
        if (scope.root) forget_subtree(*scope.root);
        {
            detail::InContext in({this, scope.parent});
            for (auto& drop : scope.drops) drop();
        }
        // Tasks go first and never resume; then effects, hooks and the rest with the scope.
        scope.tasks.clear();
        scope.effects.clear();
        scope.root.reset();
        node.scope.reset();
    }
}

void Runtime::reconcile(std::unique_ptr<Node>& slot, Element&& e, Node* parent, Scope* owner, uint32_t dom_parent,
                        uint32_t next) {
    if (slot && same_kind(*slot, e)) {
        patch(*slot, std::move(e), dom_parent, next);
        return;
    }
    uint32_t before = slot ? first_dom(*slot) : 0;
    if (!before) before = next;
    bool svg = parent ? parent->svg : false;
    auto fresh = create(std::move(e), parent, owner, svg);
    insert(*fresh, dom_parent, before);
    if (slot) remove(std::move(slot), true);
    slot = std::move(fresh);
}

void Runtime::update_listeners(Node& node, std::vector<Listener>&& next) {
    auto& old = node.el.listeners;
    if (old.empty() && next.empty()) return;
    for (auto& l : next) {
        auto it = std::find_if(old.begin(), old.end(), [&](auto& o) { return o.event == l.event; });
        if (it == old.end() || !(it->options == l.options)) ops_->listen(node.id, l.event, flags_of(l.options));
    }
    for (auto& o : old) {
        bool kept = std::any_of(next.begin(), next.end(), [&](auto& l) { return l.event == o.event; });
        if (!kept) ops_->single(Unlisten, node.id, o.event);
    }
    bool had = !old.empty();
    old = std::move(next);
    if (!had && !old.empty()) listening_[node.id] = &node;
    else if (had && old.empty()) listening_.erase(node.id);
}

void Runtime::patch(Node& node, Element&& e, uint32_t dom_parent, uint32_t next) {
    switch (node.kind) {
        case Element::Kind::Empty: return;
        case Element::Kind::Text:
            if (node.el.text != e.text) {
                ops_->set_text(node.id, e.text);
                node.el.text = std::move(e.text);
            }
            return;
        case Element::Kind::Tag: {
            Element& old = node.el;
            for (auto& a : e.attrs) {
                const Attr* was = find_attr(old.attrs, a.name);
                if (!was || was->value != a.value) ops_->pair(SetAttribute, node.id, a.name, a.value);
            }
            for (auto& a : old.attrs)
                if (!find_attr(e.attrs, a.name)) ops_->single(RemoveAttribute, node.id, a.name);
            for (auto& s : e.styles) {
                const Attr* was = find_attr(old.styles, s.name);
                if (!was || was->value != s.value) ops_->pair(SetStyle, node.id, s.name, s.value);
            }
            for (auto& s : old.styles)
                if (!find_attr(e.styles, s.name)) ops_->single(RemoveStyle, node.id, s.name);
            update_listeners(node, std::move(e.listeners));
            diff_children(node, std::move(e.children), node.id, 0);
            for (auto& p : e.props) {
                const Attr* was = find_attr(old.props, p.name);
                if (!was || was->value != p.value) ops_->property(node.id, p);
            }
            old.attrs = std::move(e.attrs);
            old.styles = std::move(e.styles);
            old.props = std::move(e.props);
            old.key_ = std::move(e.key_);
            return;
        }
        case Element::Kind::Fragment:
            diff_children(node, std::move(e.children), dom_parent, next);
            node.el.key_ = std::move(e.key_);
            return;
        case Element::Kind::Component: {
            auto& desc = node.el.component;
            if (desc->equal(desc->props.get(), e.component->props.get())) return;
            desc = e.component;
            Scope* scope = node.scope.get();
            scope->desc = desc;
            Element out = render(scope);
            reconcile(scope->root, std::move(out), &node, scope, dom_parent, next);
            return;
        }
    }
}

void Runtime::diff_children(Node& node, std::vector<Element>&& next, uint32_t dom_parent, uint32_t after) {
    auto& old = node.children;
    bool keyed = !old.empty() && !next.empty() &&
                 std::all_of(old.begin(), old.end(), [](auto& c) { return !c->el.key_.empty(); }) &&
                 std::all_of(next.begin(), next.end(), [](auto& c) { return !c.key_.empty(); });
    if (keyed) {
        diff_keyed(node, std::move(next), dom_parent, after);
        return;
    }
    // By place: an absent child is an empty slot, so its siblings keep their places.
    while (old.size() > next.size()) {
        remove(std::move(old.back()), true);
        old.pop_back();
    }
    size_t kept = old.size();
    old.resize(next.size());
    uint32_t before = after;
    for (size_t i = next.size(); i-- > 0;) {
        if (i >= kept) {
            old[i] = create(std::move(next[i]), &node, node.owner, node.svg);
            insert(*old[i], dom_parent, before);
        } else {
            reconcile(old[i], std::move(next[i]), &node, node.owner, dom_parent, before);
        }
        if (uint32_t id = first_dom(*old[i])) before = id;
    }
}

void Runtime::diff_keyed(Node& node, std::vector<Element>&& next, uint32_t dom_parent, uint32_t after) {
    auto& old = node.children;
    Scope* owner = node.owner;
    auto matches = [&](const Node& o, const Element& e) { return o.el.key_ == e.key_ && same_kind(o, e); };
    size_t start = 0;
    while (start < old.size() && start < next.size() && matches(*old[start], next[start])) ++start;
    size_t old_end = old.size(), new_end = next.size();
    while (old_end > start && new_end > start && matches(*old[old_end - 1], next[new_end - 1])) --old_end, --new_end;

    std::vector<std::unique_ptr<Node>> result(next.size());
    uint32_t before = after;
    auto settle = [&](size_t k) {
        if (uint32_t id = first_dom(*result[k])) before = id;
    };
    for (size_t k = next.size(); k-- > new_end;) {
        size_t o = old_end + (k - new_end);
        patch(*old[o], std::move(next[k]), dom_parent, before);
        result[k] = std::move(old[o]);
        settle(k);
    }
    if (start < new_end || start < old_end) {
        std::unordered_map<std::string_view, size_t> by_key;
        by_key.reserve(old_end - start);
        for (size_t o = start; o < old_end; ++o) by_key.emplace(old[o]->el.key_, o);
        std::vector<long> source(new_end - start, -1);
        std::vector<char> used(old_end - start, 0);
        for (size_t j = start; j < new_end; ++j) {
            auto it = by_key.find(next[j].key_);
            if (it == by_key.end()) continue;
            size_t o = it->second;
            // A key given twice is matched once; the second is made anew.
            if (used[o - start] || !same_kind(*old[o], next[j])) continue;
            used[o - start] = 1;
            source[j - start] = static_cast<long>(o);
        }
        for (size_t o = start; o < old_end; ++o)
            if (!used[o - start]) remove(std::move(old[o]), true);
        std::vector<char> stays = longest_increasing(source);
        for (size_t j = new_end; j-- > start;) {
            long o = source[j - start];
            if (o < 0) {
                result[j] = create(std::move(next[j]), &node, owner, node.svg);
                insert(*result[j], dom_parent, before);
            } else {
                auto& moved = old[static_cast<size_t>(o)];
                patch(*moved, std::move(next[j]), dom_parent, before);
                if (!stays[j - start]) insert(*moved, dom_parent, before);
                result[j] = std::move(moved);
            }
            settle(j);
        }
    }
    for (size_t k = start; k-- > 0;) {
        patch(*old[k], std::move(next[k]), dom_parent, before);
        result[k] = std::move(old[k]);
        settle(k);
    }
    old = std::move(result);
}

// ---- Messages from the page

namespace {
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

void Runtime::receive(std::string_view message) {
    auto parsed = base::json::parse(message);
    if (!parsed || !parsed->is_object()) return;
    const auto& m = *parsed;
    std::string kind = string_at(m, "k");
    if (kind == "ready") {
        page_ready();
    } else if (kind == "ev") {
        if (const auto* seq = m.find("s"); seq && seq->is_number())
            inputs_seen_ = std::max(inputs_seen_, static_cast<uint64_t>(seq->as_double()));
        dispatch(m);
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
        auto state = it->second.lock();
        if (!state) {
            channels_.erase(it);
            return;
        }
        if (kind == "msg") {
            const auto* v = m.find("v");
            state->queue.push_back(v ? *v : base::json::Value());
        } else {
            state->closed = true;
            channels_.erase(it);
        }
        if (auto h = std::exchange(state->waiting, {})) detail::resume(h, state->context);
    }
}

void Runtime::dispatch(const base::json::Value& m) {
    std::string type = string_at(m, "t");
    std::vector<std::string> dropped;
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
    if (const auto* fields = d.find("fields"); fields && fields->is_array())
        for (const auto& f : fields->as_array()) event.fields.push_back(f.is_string() ? f.as_string() : std::string());
    Handler fn = l->fn;
    detail::InContext in({this, node->owner});
    fn(event);
}

void Runtime::open_chooser(const base::json::Value& m) {
    uint32_t id = static_cast<uint32_t>(number_at(m, "id"));
    if (!listening_.count(id) || !link_.choose_files) return;
    FileRequest request{.multiple = bool_at(m, "multiple"), .accept = string_at(m, "accept")};
    link_.choose_files(request, [this, alive = alive_, id](std::vector<std::string> paths) {
        if (!*alive || paths.empty()) return;  // cancelled: nothing changes
        auto it = listening_.find(id);
        if (it == listening_.end()) return;
        Node* node = it->second;
        auto& listeners = node->el.listeners;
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
