#include "ui/runtime.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/json_reader.hpp"
#include "ui/patches.hpp"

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

namespace {
void add_effect(const char* hook, std::function<void()> fn, bool page) {
    Scope& scope = detail::rendering_scope(hook);
    use_hook<bool>([&] {
        auto effect = std::make_shared<detail::Effect>();
        effect->runtime = scope.runtime;
        effect->owner = &scope;
        effect->fn = std::move(fn);
        effect->page = page;
        scope.effects.push_back(effect);
        effect->notify();
        return true;
    });
}
}  // namespace

void use_effect(std::function<void()> fn) { add_effect("use_effect", std::move(fn), false); }
void use_page_effect(std::function<void()> fn) { add_effect("use_page_effect", std::move(fn), true); }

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

// One render of a component, with its hooks and the signals it reads made its own.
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
    std::erase_if(standing_, [&](const Standing& s) { return s.owner == scope && !s.channel; });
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
    if (std::exchange(lost_, false)) {
        // What was asked for meanwhile was made against the page that is gone.
        waiting_.clear();
        restart_page();
        return;
    }
    while (!waiting_.empty()) {
        auto [kind, text] = std::move(waiting_.front());
        waiting_.pop_front();
        link_.deliver(kind, text);
    }
}

void Runtime::page_lost() {
    ready_ = false;
    lost_ = true;
    // What waited was made against the page that is gone; the fresh one gets it all anew.
    waiting_.clear();
    inputs_seen_ = 0;  // the fresh page counts its inputs from the start
    touched_.clear();
}

void Runtime::restart_page() {
    if (root_) {
        for (auto& c : root_->children) {
            resend(*c);
            insert(*c, 0, 0);
        }
        if (ops_->count) link_.deliver(Outgoing::Patches, ops_->take());
    }
    std::erase_if(standing_, [&](const Standing& s) {
        if (!s.channel) return false;
        auto it = channels_.find(s.channel);
        if (it == channels_.end()) return true;
        auto state = it->second.lock();
        return !state || state->closed;
    });
    for (const Standing& s : standing_) link_.deliver(Outgoing::Script, s.text);
    std::function<void(Node&)> page_effects = [&](Node& node) {
        if (node.scope) {
            for (auto& effect : node.scope->effects)
                if (effect->page) effect->notify();
            if (node.scope->root) page_effects(*node.scope->root);
        }
        for (auto& c : node.children) page_effects(*c);
    };
    if (root_) page_effects(*root_);
}

void Runtime::eval(std::string text) {
    if (rendering_ && detail::rendering && !detail::rendering->rendered)
        standing_.push_back({detail::rendering, 0, text});
    if (rendering_) deferred_.push_back(std::move(text));
    else send(Outgoing::Script, std::move(text));
}

EvalChannel Runtime::eval_channel(std::string text) {
    uint64_t id = next_channel_++;
    // Channels whose handles are all gone are forgotten here, so a page that answers a short
    // evaluation once leaves no entry behind.
    std::erase_if(channels_, [](const auto& entry) { return entry.second.expired(); });
    std::erase_if(standing_, [&](const Standing& s) { return s.channel && !channels_.contains(s.channel); });
    auto state = std::make_shared<EvalChannel::State>();
    channels_[id] = state;
    std::string script = fmt::format("__ui.channel({}, async (channel) => {{\n{}\n}});", id, text);
    // A fresh page answers on the same channel, so whoever listens goes on listening.
    standing_.push_back({nullptr, id, script});
    if (rendering_) deferred_.push_back(std::move(script));
    else send(Outgoing::Script, std::move(script));
    return EvalChannel(std::move(state));
}

void Runtime::spawn_owned(Task task, Scope* owner) {
    (owner ? owner->tasks : tasks_).start(std::move(task), {this, owner});
}

}  // namespace ui
