#pragma once
// Element trees: what a component returns. An element is a tag with attributes, inline style
// properties, DOM properties (value, checked, selected), event handlers and children; a text;
// a fragment of children; an empty slot (a conditional child that is absent keeps its place);
// or a component with its properties.
//
// Names of tags, attributes, style properties and events are literals (`Name`), kept by view.
//
//     el("div").cls("kit-set-head")(
//         el("h2")("Settings"),
//         el("button").cls("kit-set-close").attr("title", "Close (Esc)").on("click", close)("×"))

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace ui {

// A name known at compile time: a tag, attribute, style property or event.
class Name {
public:
    template <size_t N>
    constexpr Name(const char (&text)[N]) : text_(text, N - 1) {}
    constexpr std::string_view view() const { return text_; }
    constexpr operator std::string_view() const { return text_; }
    friend constexpr bool operator==(Name a, Name b) { return a.text_ == b.text_; }

private:
    std::string_view text_;
};

// What the page tells of an event, by its kind.
struct Event {
    std::string type;
    // input and change: the element's value and checked state, the chosen option's index
    std::string value;
    bool checked = false;
    int selected_index = -1;
    // change of a file input, drop: the chosen or dropped files' paths
    std::vector<std::string> files;
    // with_fields: the values of the fields beside the element, in document order
    std::vector<std::string> fields;
    // keydown, keyup
    std::string key;
    bool ctrl = false;  // Control or Meta
    bool shift = false;
    // mouse and drag events: the button, the count of quick presses, the viewport position and
    // the position in the element that holds the handler
    int button = 0;
    int clicks = 0;  // presses in quick succession: 2 on the second press of a double-click
    double client_x = 0, client_y = 0;
    double offset_x = 0, offset_y = 0;
};

// Applied in the page when the event reaches the element, before it is sent on.
struct EventOptions {
    bool prevent_default = false;
    bool stop_propagation = false;
    // The event carries the values of the fields beside the element (under its parent), as
    // the page holds them when the event happens.
    bool with_fields = false;
    bool operator==(const EventOptions&) const = default;
};

using Handler = std::function<void(const Event&)>;

// A handler passed down in properties. Two callbacks are equal when they are the same one, so
// a parent that makes a new closure on each render re-renders the child that receives it, and
// one made by `use_callback` keeps the child still.
template <class... Args>
class Callback {
public:
    Callback() = default;
    template <class F>
        requires(std::is_invocable_v<F&, Args...> && !std::same_as<std::decay_t<F>, Callback>)
    Callback(F f) : fn_(std::make_shared<std::function<void(Args...)>>(std::move(f))) {}

    explicit operator bool() const { return fn_ && *fn_; }
    void operator()(Args... args) const {
        if (fn_ && *fn_) (*fn_)(std::forward<Args>(args)...);
    }
    bool operator==(const Callback& other) const { return fn_ == other.fn_; }
    // Used by use_callback: the same callback with a new body.
    void replace(std::function<void(Args...)> fn) const { *fn_ = std::move(fn); }

private:
    std::shared_ptr<std::function<void(Args...)>> fn_;
};

struct Attr {
    std::string_view name;
    std::string value;
};

struct Listener {
    std::string_view event;
    EventOptions options;
    Handler fn;
};

class Element;

namespace detail {
using AnyFn = void (*)();
struct ComponentDesc {
    AnyFn fn = nullptr;  // the component's function: its identity
    std::shared_ptr<const void> props;
    bool (*equal)(const void*, const void*) = nullptr;
    Element (*render)(AnyFn, const void*) = nullptr;
};
}  // namespace detail

class Element {
public:
    enum class Kind : unsigned char { Empty, Text, Tag, Fragment, Component };

    Element() = default;

    Kind kind = Kind::Empty;
    std::string_view tag;
    std::string text;
    std::string key_;
    std::vector<Attr> attrs;
    std::vector<Attr> styles;
    std::vector<Attr> props;  // DOM properties: "value" (text), "checked", "selected" ("true"/"false")
    std::vector<Listener> listeners;
    std::vector<Element> children;
    std::shared_ptr<const detail::ComponentDesc> component;

    const std::string& key() const { return key_; }

    // Building. Each has an lvalue form (for `e.cls(…)` in a statement) and an rvalue form
    // (for chains on a temporary).
#define UI_BUILDER(sig, call)                                   \
    Element& sig&;                                              \
    Element&& sig&& { return std::move(this->call); }
    UI_BUILDER(key(std::string k), key(std::move(k)))
    UI_BUILDER(attr(Name name, std::string value), attr(name, std::move(value)))
    UI_BUILDER(attr(Name name, const char* value), attr(name, std::string(value)))
    UI_BUILDER(attr(Name name, bool present), attr(name, present))
    UI_BUILDER(cls(std::string value), cls(std::move(value)))
    UI_BUILDER(id(std::string value), id(std::move(value)))
    UI_BUILDER(style(Name property, std::string value), style(property, std::move(value)))
    UI_BUILDER(value(std::string value), value(std::move(value)))
    UI_BUILDER(checked(bool on), checked(on))
    UI_BUILDER(selected(bool on), selected(on))
    UI_BUILDER(handler(Name event, Handler fn, EventOptions options), handler(event, std::move(fn), options))
    UI_BUILDER(child(Element e), child(std::move(e)))
#undef UI_BUILDER

    // A handler taking the event, or taking nothing.
    template <class F>
    Element& on(Name event, F fn, EventOptions options = {}) & {
        if constexpr (std::is_invocable_v<F&, const Event&>) {
            return handler(event, Handler(std::move(fn)), options);
        } else {
            static_assert(std::is_invocable_v<F&>, "a handler takes the event or nothing");
            return handler(event, [fn = std::move(fn)](const Event&) mutable { fn(); }, options);
        }
    }
    template <class F>
    Element&& on(Name event, F fn, EventOptions options = {}) && {
        return std::move(on(event, std::move(fn), options));
    }

    // Children in document order: elements, texts, optional elements (an absent one keeps its
    // slot) and lists (a fragment).
    template <class... Children>
    Element& operator()(Children&&... cs) & {
        children.reserve(children.size() + sizeof...(cs));
        (add(std::forward<Children>(cs)), ...);
        return *this;
    }
    template <class... Children>
    Element&& operator()(Children&&... cs) && {
        children.reserve(children.size() + sizeof...(cs));
        (add(std::forward<Children>(cs)), ...);
        return std::move(*this);
    }

    // Elements in properties are compared as different: a parent that passes a new element
    // re-renders the child.
    friend bool operator==(const Element&, const Element&) { return false; }

    template <class C>
    void add(C&& c) {
        if constexpr (std::is_same_v<std::remove_cvref_t<C>, Element>) children.push_back(std::forward<C>(c));
        else children.push_back(to_element(std::forward<C>(c)));
    }

    static Element to_element(Element e) { return e; }
    static Element to_element(std::optional<Element> e);
    static Element to_element(std::vector<Element> list);
    static Element to_element(std::string text);
    static Element to_element(std::string_view text) { return to_element(std::string(text)); }
    static Element to_element(const char* text) { return to_element(std::string(text)); }
};

// A tag.
Element el(Name tag);
// A text node.
Element text(std::string content);
// Children without an element of their own; a keyed list is a fragment of keyed elements.
Element fragment(std::vector<Element> children);
// The same with children given one by one, as an element's children are (optional ones
// keep their slot).
template <class... Children>
Element fragment(Children&&... children) {
    Element e = fragment(std::vector<Element>{});
    (e.children.push_back(Element::to_element(std::forward<Children>(children))), ...);
    return e;
}
// An empty slot.
Element empty();

// A component: a function of its properties. It renders again when its properties differ
// (by ==) from the last ones, or when a signal it read changed.
template <class P>
Element component(Element (*fn)(const P&), P props) {
    static const auto equal = [](const void* a, const void* b) {
        return *static_cast<const P*>(a) == *static_cast<const P*>(b);
    };
    static const auto render = [](detail::AnyFn f, const void* p) {
        return reinterpret_cast<Element (*)(const P&)>(f)(*static_cast<const P*>(p));
    };
    auto desc = std::make_shared<detail::ComponentDesc>();
    desc->fn = reinterpret_cast<detail::AnyFn>(fn);
    desc->props = std::make_shared<const P>(std::move(props));
    desc->equal = +equal;
    desc->render = +render;
    Element e;
    e.kind = Element::Kind::Component;
    e.component = std::move(desc);
    return e;
}

// A component without properties: rendered once, and again only when a signal it read changed.
Element component(Element (*fn)());

}  // namespace ui
