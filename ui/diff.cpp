// The keyed diff: the mounted tree against a new render, written as patches. No main loop
// here; the scheduling that calls it is in runtime.cpp.
#include <algorithm>
#include <unordered_map>

#include "ui/patches.hpp"
#include "ui/runtime.hpp"

namespace ui {

namespace {

// Packs the options into bits for the listen patch: preventing the default and sending fields,
// without stopping propagation, gives 1 + 4 = 5.
int flags_of(const EventOptions& o) {
    return (o.prevent_default ? 1 : 0) | (o.stop_propagation ? 2 : 0) | (o.with_fields ? 4 : 0);
}

// Tells whether a mounted node can be patched in place or has to be replaced. A component must
// come from the same function, since its scope belongs to that function. Keys aren't compared
// here; diff_keyed checks them itself.
bool same_kind(const Node& node, const Element& e) {
    if (node.kind != e.kind) return false;
    if (e.kind == Element::Kind::Tag) return node.el.tag == e.tag;
    if (e.kind == Element::Kind::Component) return node.el.component->fn == e.component->fn;
    return true;
}

// Finds the first DOM node a subtree has in the page, for use as an insertion anchor. Fragments
// and components have no DOM node of their own, so the search goes through them. 0 means that the
// subtree puts nothing in the page.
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

// Collects the outermost DOM nodes in page order. It doesn't descend into a tag, because whatever
// happens to the tag's DOM node takes its contents along.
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

// Fragments and components are passed over, since they have no DOM node. 0 means no tag lies
// above, so the node sits directly in the mount point.
uint32_t dom_parent_of(const Node& node) {
    for (const Node* p = node.parent; p; p = p->parent)
        if (p->kind == Element::Kind::Tag) return p->id;
    return 0;
}

// The DOM node that follows everything `node` puts in the page, or 0 for the parent's end.
uint32_t dom_after(const Node* node) {
    // Climbs until a later sibling has a DOM node. In a fragment of A, a component, an empty child
    // and B, the search from the component passes the empty child and returns B. A component
    // parent is skipped because its one root hangs on the scope, not in children, and has no
    // siblings.
    while (const Node* p = node->parent) {
        if (p->kind != Element::Kind::Component) {
            auto it = std::find_if(p->children.begin(), p->children.end(), [&](auto& c) { return c.get() == node; });
            if (it != p->children.end())
                for (++it; it != p->children.end(); ++it)
                    if (uint32_t id = first_dom(**it)) return id;
            // What follows a tag belongs to another DOM parent and can't be an anchor here, so the
            // search ends at the nearest tag.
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
    // For 2, 0, 1, -1, 3 the tails become the indices 1, 2, 4 (values 0, 1, 3), and the flags
    // returned are 0, 1, 1, 0, 1: one flag per value, not a list of indices.
    std::vector<size_t> tails;  // index of the last element of the best run of each length
    std::vector<long> previous(values.size(), -1);
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i] < 0) continue;
        // The values at the tails rise, which is what allows the binary search. A value replaces
        // the first tail that isn't smaller, leaving the run of that length easier to extend.
        auto it = std::lower_bound(tails.begin(), tails.end(), values[i],
                                   [&](size_t t, long v) { return values[t] < v; });
        if (it != tails.begin()) previous[i] = static_cast<long>(*(it - 1));
        if (it == tails.end()) tails.push_back(i);
        else *it = i;
    }
    std::vector<char> keep(values.size(), 0);
    // tails may mix elements of different runs, so the run itself is recovered by following
    // previous back from the last tail.
    long i = tails.empty() ? -1 : static_cast<long>(tails.back());
    while (i >= 0) {
        keep[static_cast<size_t>(i)] = 1;
        i = previous[static_cast<size_t>(i)];
    }
    return keep;
}

}  // namespace

// Replaces whatever tree was mounted. The new root becomes the only child of a fragment without a
// DOM node, so it goes through diff_children like any other child, with 0 as DOM parent. The
// patches are sent before the effects run, so that effects don't run ahead of the tree they belong
// to.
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

// Renders one component again without going through its ancestors. No caller has tracked the
// position, so the DOM parent and the following node are looked up from the host. Unlike mount, it
// doesn't send the patches or run the effects itself.
void Runtime::rerender(Scope* scope) {
    Element out = render(scope);
    Node* host = scope->host;
    reconcile(scope->root, std::move(out), host, scope, dom_parent_of(*host), dom_after(host));
}

// Builds the node and writes the patches that make its DOM nodes, but leaves placing the topmost
// ones to the caller, which must call insert. Only the children of a tag are inserted here, as
// their DOM parent is already known.
std::unique_ptr<Node> Runtime::create(Element&& e, Node* parent, Scope* owner, bool svg) {
    auto node = std::make_unique<Node>();
    node->kind = e.kind;
    node->parent = parent;
    node->owner = owner;
    node->svg = svg;
    // The children live on as nodes, so they are taken out before the element is stored in the
    // node at the end.
    std::vector<Element> children = std::move(e.children);
    e.children.clear();
    switch (e.kind) {
        case Element::Kind::Empty: break;
        case Element::Kind::Text:
            node->id = next_id_++;
            ops_->text(node->id, e.text);
            break;
        case Element::Kind::Tag: {
            // Once inside an svg tag, the whole subtree is created as SVG, because the flag is
            // handed down through fragments and components too.
            node->svg = svg || e.tag == "svg";
            node->id = next_id_++;
            ops_->create(node->id, e.tag, node->svg);
            for (auto& a : e.attrs) ops_->pair(SetAttribute, node->id, a.name, a.value);
            for (auto& s : e.styles) ops_->pair(SetStyle, node->id, s.name, s.value);
            for (auto& l : e.listeners) ops_->listen(node->id, l.event, flags_of(l.options));
            // The map holds a plain pointer. It stays good when lists are reordered, since only
            // the owning pointers move, but the entry must be erased before the node is freed,
            // which forget_subtree does.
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
            // The node owns the scope before the first render, while raw stays usable after the
            // move. The output is created with this scope as owner, so components inside it get it
            // as parent and a depth one greater.
            node->scope = std::move(scope);
            Element out = render(raw);
            raw->rendered = true;
            raw->root = create(std::move(out), node.get(), raw, svg);
            break;
        }
    }
    node->el = std::move(e);
    return node;
}

// Writes an already mounted tree as if it were new, with the same ids and from the stored
// elements, so no component renders and its state is untouched. As with create, the caller inserts
// the topmost nodes, and properties follow the children.
void Runtime::resend(Node& node) {
    switch (node.kind) {
        case Element::Kind::Empty: break;
        case Element::Kind::Text: ops_->text(node.id, node.el.text); break;
        case Element::Kind::Tag: {
            const Element& e = node.el;
            ops_->create(node.id, e.tag, node.svg);
            for (auto& a : e.attrs) ops_->pair(SetAttribute, node.id, a.name, a.value);
            for (auto& s : e.styles) ops_->pair(SetStyle, node.id, s.name, s.value);
            for (auto& l : e.listeners) ops_->listen(node.id, l.event, flags_of(l.options));
            for (auto& c : node.children) {
                resend(*c);
                insert(*c, node.id, 0);
            }
            for (auto& p : e.props) ops_->property(node.id, p);
            break;
        }
        case Element::Kind::Fragment:
            for (auto& c : node.children) resend(*c);
            break;
        case Element::Kind::Component:
            if (node.scope && node.scope->root) resend(*node.scope->root);
            break;
    }
}

// Puts all the DOM nodes of a subtree before one anchor. Using the same anchor for each keeps
// their order: A then B before X gives A, B, X. diff_keyed also uses it to move nodes that are
// already in the page.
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

// The ids are collected first, because forget_subtree frees the component roots that top_dom walks
// through. Only the topmost nodes need a patch.
void Runtime::remove(std::unique_ptr<Node> node, bool in_page) {
    if (in_page) {
        std::vector<uint32_t> ids;
        top_dom(*node, ids);
        for (uint32_t id : ids) ops_->remove(id);
    }
    forget_subtree(*node);
}

// Takes a subtree out of the runtime's books, innermost first, so the drops of nested components
// run before those of the component around them. The nodes of this component's own root still
// exist while its drops run and are freed only after its tasks and effects.
void Runtime::forget_subtree(Node& node) {
    for (auto& c : node.children) forget_subtree(*c);
    if (node.id && !node.el.listeners.empty()) listening_.erase(node.id);
    if (node.scope) {
        Scope& scope = *node.scope;
        if (scope.root) forget_subtree(*scope.root);
        {
            // The drops run in the context of the parent scope, not of the scope being taken down.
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

// Brings one slot in line with a new element, by patching if the kinds match and by replacing
// otherwise. On a replacement the new subtree is created, and its components rendered, before the
// old one is taken down. `next` is the DOM node that follows the slot, or 0 for the end.
void Runtime::reconcile(std::unique_ptr<Node>& slot, Element&& e, Node* parent, Scope* owner, uint32_t dom_parent,
                        uint32_t next) {
    if (slot && same_kind(*slot, e)) {
        patch(*slot, std::move(e), dom_parent, next);
        return;
    }
    // The old subtree's first node marks the place, so the new one must go in before the old is
    // removed. An old subtree with nothing in the page leaves `next` as the anchor.
    uint32_t before = slot ? first_dom(*slot) : 0;
    if (!before) before = next;
    bool svg = parent ? parent->svg : false;
    auto fresh = create(std::move(e), parent, owner, svg);
    insert(*fresh, dom_parent, before);
    if (slot) remove(std::move(slot), true);
    slot = std::move(fresh);
}

// Sends a patch only where an event or its options changed. Handlers are replaced on this side
// without a patch, so a render that merely makes new closures costs the page nothing.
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
    // The map needs touching only when the node gains its first listener or loses its last, as the
    // node's address stays the same.
    if (!had && !old.empty()) listening_[node.id] = &node;
    else if (had && old.empty()) listening_.erase(node.id);
}

// Requires that same_kind holds for the pair. The node keeps its identity and only differences are
// written. dom_parent and next matter to fragments and components, whose contents lie in the
// surrounding DOM parent; a tag is itself the parent of its children.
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
            // Properties come after the children here too: a select's new value may name an option
            // that this render adds.
            for (auto& p : e.props) {
                const Attr* was = find_attr(old.props, p.name);
                if (!was || was->value != p.value) ops_->property(node.id, p);
            }
            old.attrs = std::move(e.attrs);
            old.styles = std::move(e.styles);
            old.props = std::move(e.props);
            // Children matched by place may have different keys, so the new one is stored for the
            // next keyed diff to compare.
            old.key_ = std::move(e.key_);
            return;
        }
        case Element::Kind::Fragment:
            diff_children(node, std::move(e.children), dom_parent, next);
            node.el.key_ = std::move(e.key_);
            return;
        case Element::Kind::Component: {
            auto& desc = node.el.component;
            // Equal props end the update here, and the component's whole subtree stays as it is
            // until its own scope renders again.
            if (desc->equal(desc->props.get(), e.component->props.get())) return;
            desc = e.component;
            // The scope is kept and only its description changes, so the component's state lasts
            // across new props. The root it returns may still be of another kind, which reconcile
            // handles.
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
    // Keys count only if both lists are non-empty and each child has one. A single child without a
    // key sends the whole list by place.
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
    // Works from the last child to the first, so the DOM node that follows each child is already
    // settled. For A, empty, B: B goes at the end, the empty child leaves the anchor at B, and A
    // goes before B.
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

// Trims the matching start and end, pairs the middle by key, and moves as few of the paired
// children as it can. From a b c d to a d b c, a is trimmed, the middle comes from old places 3,
// 1, 2, and b and c stay, so d is the only move, before b.
void Runtime::diff_keyed(Node& node, std::vector<Element>&& next, uint32_t dom_parent, uint32_t after) {
    auto& old = node.children;
    Scope* owner = node.owner;
    auto matches = [&](const Node& o, const Element& e) { return o.el.key_ == e.key_ && same_kind(o, e); };
    size_t start = 0;
    while (start < old.size() && start < next.size() && matches(*old[start], next[start])) ++start;
    // The end is trimmed no further than start, so no child is matched from both sides.
    size_t old_end = old.size(), new_end = next.size();
    while (old_end > start && new_end > start && matches(*old[old_end - 1], next[new_end - 1])) --old_end, --new_end;

    std::vector<std::unique_ptr<Node>> result(next.size());
    uint32_t before = after;
    auto settle = [&](size_t k) {
        if (uint32_t id = first_dom(*result[k])) before = id;
    };
    // Places are filled back to front: the end, the middle, then the start. Each anchor is read
    // after its child is patched, since a patch can replace a component's first DOM node.
    for (size_t k = next.size(); k-- > new_end;) {
        size_t o = old_end + (k - new_end);
        patch(*old[o], std::move(next[k]), dom_parent, before);
        result[k] = std::move(old[o]);
        settle(k);
    }
    if (start < new_end || start < old_end) {
        std::unordered_map<std::string_view, size_t> by_key;
        by_key.reserve(old_end - start);
        // The views point into the old nodes' keys, so all lookups must be done before nodes are
        // removed or patched below. If old children share a key, emplace keeps the first.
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
        // Unmatched children go before anything moves. The current anchor is never one of them, as
        // it comes from the trimmed end or from after the list.
        for (size_t o = start; o < old_end; ++o)
            if (!used[o - start]) remove(std::move(old[o]), true);
        // Children whose old places already rise in the new order can stay where they are; the
        // longest such run leaves the fewest moves.
        std::vector<char> stays = longest_increasing(source);
        for (size_t j = new_end; j-- > start;) {
            long o = source[j - start];
            if (o < 0) {
                result[j] = create(std::move(next[j]), &node, owner, node.svg);
                insert(*result[j], dom_parent, before);
            } else {
                auto& moved = old[static_cast<size_t>(o)];
                patch(*moved, std::move(next[j]), dom_parent, before);
                // Moving comes after the patch, so that insert places the DOM nodes the child has
                // now, not ones the patch replaced.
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
    // By now each old pointer was moved into result or handed to remove, so the assignment frees
    // no live node.
    old = std::move(result);
}

}  // namespace ui
