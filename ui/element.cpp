/*
 * Builds the element trees that a render returns and the runtime compares with the mounted nodes.
 * el, text, fragment, empty and component each start an element of one kind; the chained setters
 * append to its lists in call order without merging equal names. Nothing here reaches the page:
 * that happens when the runtime creates or patches nodes from the result.
 */
#include "ui/element.hpp"

namespace ui {

Element& Element::key(std::string k) & {
    key_ = std::move(k);
    return *this;
}

Element& Element::attr(Name name, std::string value) & {
    attrs.push_back({name.view(), std::move(value)});
    return *this;
}

Element& Element::attr(Name name, const char* value) & { return attr(name, std::string(value)); }

// A boolean attribute: present (with an empty value) or left out.
Element& Element::attr(Name name, bool present) & {
    // Leaving it out makes patch send a removal. The text "false" wouldn't do, as an HTML boolean
    // attribute is on whenever it is present.
    if (present) attrs.push_back({name.view(), std::string()});
    return *this;
}

Element& Element::cls(std::string value) & { return attr("class", std::move(value)); }
Element& Element::id(std::string value) & { return attr("id", std::move(value)); }

Element& Element::style(Name property, std::string value) & {
    styles.push_back({property.view(), std::move(value)});
    return *this;
}

Element& Element::value(std::string value) & {
    props.push_back({"value", std::move(value)});
    return *this;
}

Element& Element::checked(bool on) & {
    // Off is written out, unlike a boolean attribute, because patch sends properties that changed
    // but has no removal for them.
    props.push_back({"checked", on ? "true" : "false"});
    return *this;
}

Element& Element::selected(bool on) & {
    props.push_back({"selected", on ? "true" : "false"});
    return *this;
}

Element& Element::handler(Name event, Handler fn, EventOptions options) & {
    listeners.push_back({event.view(), options, std::move(fn)});
    return *this;
}

Element& Element::child(Element e) & {
    children.push_back(std::move(e));
    return *this;
}

// A missing value becomes an empty element and still takes a place among the children, so siblings
// compared by place don't shift.
Element Element::to_element(std::optional<Element> e) { return e ? std::move(*e) : empty(); }
Element Element::to_element(std::vector<Element> list) { return fragment(std::move(list)); }
Element Element::to_element(std::string content) { return ui::text(std::move(content)); }

Element el(Name tag) {
    Element e;
    e.kind = Element::Kind::Tag;
    e.tag = tag.view();
    return e;
}

Element text(std::string content) {
    Element e;
    e.kind = Element::Kind::Text;
    e.text = std::move(content);
    return e;
}

Element fragment(std::vector<Element> children) {
    Element e;
    e.kind = Element::Kind::Fragment;
    e.children = std::move(children);
    return e;
}

Element empty() { return Element(); }

Element component(Element (*fn)()) {
    auto desc = std::make_shared<detail::ComponentDesc>();
    desc->fn = reinterpret_cast<detail::AnyFn>(fn);
    // Without props there is nothing to differ, so a parent's render never renders this component
    // again; its own scope does that.
    desc->equal = [](const void*, const void*) { return true; };
    // The pointer is cast back to its exact type before the call, which C++ requires for calling
    // through a converted function pointer.
    desc->render = [](detail::AnyFn f, const void*) { return reinterpret_cast<Element (*)()>(f)(); };
    Element e;
    e.kind = Element::Kind::Component;
    e.component = std::move(desc);
    return e;
}

}  // namespace ui
