// The runtime against the headless page model: what re-renders, what the patches do to the
// page, hooks, context, events, evaluation and file choosers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ui/headless.hpp"
#include "ui/html.hpp"

using namespace ui;
using Q = Headless::Query;

namespace {

// Shared by the tests of this file, so a test that checks the counts clears it first.
std::map<std::string, int> renders;

// ---- Re-rendering only what read a changed signal

struct CounterProps {
    std::string name;
    Signal<int> value;
    // The runtime compares old and new properties to decide whether a child renders again with its
    // parent, so property types need an equality.
    bool operator==(const CounterProps&) const = default;
};

Element Counter(const CounterProps& p) {
    ++renders[p.name];
    // The read happens here, in the child, so a write to the signal renders this Counter and not
    // the Pair that passed the signal on.
    return el("span").cls(p.name)(std::to_string(p.value.read()));
}

struct PairProps {
    Signal<int> a, b, unread;
    bool operator==(const PairProps&) const = default;
};

Element Pair(const PairProps& p) {
    ++renders["pair"];
    // peek doesn't subscribe. Pair hands a and b on without reading them, so no write in the test
    // below renders it a second time.
    p.unread.peek();
    return el("div")(component(Counter, {"a", p.a}), component(Counter, {"b", p.b}));
}

TEST(Rendering, OnlyWhatReadAChangedSignalRendersAgainOncePerTurn) {
    renders.clear();
    Signal<int> a(1), b(2), unread(3);
    Headless page(component(Pair, {a, b, unread}));
    EXPECT_EQ(page.html(), "<div><span class=\"a\">1</span><span class=\"b\">2</span></div>");
    EXPECT_EQ(renders, (std::map<std::string, int>{{"pair", 1}, {"a", 1}, {"b", 1}}));

    // The counts add up from the mount on, not per case, and the cases run in order on one page:
    // after the first, "a" stands at 2 and stays there until the last.
    struct Case {
        std::function<void()> write;
        std::map<std::string, int> renders;
        std::string html;
    };
    std::vector<Case> cases = {
        {[&] { a.set(5); }, {{"pair", 1}, {"a", 2}, {"b", 1}}, "<div><span class=\"a\">5</span><span class=\"b\">2</span></div>"},
        // Three writes in one turn: one render.
        {[&] { b.set(6), b.set(7), b.set(8); }, {{"pair", 1}, {"a", 2}, {"b", 2}}, "<div><span class=\"a\">5</span><span class=\"b\">8</span></div>"},
        // An equal value still notifies.
        {[&] { b.set(8); }, {{"pair", 1}, {"a", 2}, {"b", 3}}, "<div><span class=\"a\">5</span><span class=\"b\">8</span></div>"},
        // Peeked, never read: nothing renders.
        {[&] { unread.set(9); }, {{"pair", 1}, {"a", 2}, {"b", 3}}, "<div><span class=\"a\">5</span><span class=\"b\">8</span></div>"},
        {[&] { a.update([](int& v) { v += 1; }); }, {{"pair", 1}, {"a", 3}, {"b", 3}}, "<div><span class=\"a\">6</span><span class=\"b\">8</span></div>"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        cases[i].write();
        // The writes only mark what has to render; the work is done here. That is why three writes
        // to b raise its count by one.
        page.settle();
        EXPECT_EQ(renders, cases[i].renders) << "case " << i;
        EXPECT_EQ(page.html(), cases[i].html) << "case " << i;
    }
}

TEST(Rendering, MemoNotifiesOnlyWhenItsValueChanged) {
    renders.clear();
    Signal<int> n(1);
    struct P {
        Signal<int> n;
        bool operator==(const P&) const = default;
    };
    Headless page(component(
        +[](const P& p) {
            // n is read inside the memo's function, so the memo subscribes to it, while the
            // component subscribes to the memo alone.
            auto odd = use_memo([n = p.n] { return n.read() % 2 == 1; });
            ++renders["memo"];
            return el("b")(odd.read() ? "odd" : "even");
        },
        P{n}));
    // n goes 1, 3, 4, 6, 7, which makes the memo odd, odd, even, even, odd. The component renders
    // at the mount and where that changes, at 4 and 7, so the count goes 1, 2, 2, 3.
    for (auto [value, expected_renders, html] : std::vector<std::tuple<int, int, std::string>>{
             {3, 1, "<b>odd</b>"}, {4, 2, "<b>even</b>"}, {6, 2, "<b>even</b>"}, {7, 3, "<b>odd</b>"}}) {
        n.set(value);
        page.settle();
        EXPECT_EQ(renders["memo"], expected_renders) << value;
        EXPECT_EQ(page.html(), html) << value;
    }
}

TEST(Rendering, EffectsCollectTheirDependenciesAfreshOnEachRun) {
    Signal<bool> use_a(true);
    Signal<int> a(0), b(0);
    // Static, so that lambdas without captures can use it: a component is passed as a plain
    // function pointer, made by the unary plus. It is cleared because a repeated run of the test
    // would find the old values.
    static std::vector<int> seen;
    seen.clear();
    struct P {
        Signal<bool> use_a;
        Signal<int> a, b;
        bool operator==(const P&) const = default;
    };
    Headless page(component(
        +[](const P& p) {
            // The 100 marks the branch that read b. The first run reads a and gives 0, a = 1 gives
            // 1, the switch gives 100 + 0, and b = 5 gives 105. From the switch on the effect
            // depends on b and no longer on a.
            use_effect([p] { seen.push_back(p.use_a.read() ? p.a.read() : 100 + p.b.read()); });
            return el("i");
        },
        P{use_a, a, b}));
    // The first run of the effect is done by the time the page has been constructed; no settle is
    // needed.
    EXPECT_EQ(seen, (std::vector<int>{0}));
    a.set(1);
    page.settle();
    use_a.set(false);
    page.settle();
    a.set(2);  // no longer read: no run
    page.settle();
    b.set(5);
    page.settle();
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 100, 105}));
}

// ---- Keyed children and places

struct ListProps {
    Signal<std::vector<std::string>> keys;
    Signal<bool> extra;
    bool operator==(const ListProps&) const = default;
};

Element KeyedLists(const ListProps& p) {
    std::vector<Element> first, second;
    for (auto& k : p.keys.read()) first.push_back(el("li").key(k)(k));
    // The suffix gives the second list keys of its own, a2 beside a, while the texts stay equal.
    for (auto& k : p.keys.read()) second.push_back(el("b").key(k + "2")(k));
    // Two keyed lists and plain siblings under one parent.
    return el("ul")(el("h3")("head"), fragment(std::move(first)),
                    p.extra.read() ? std::optional(el("hr")) : std::nullopt, fragment(std::move(second)),
                    el("p")("foot"));
}

std::map<std::string, uint32_t> ids_by_text(const Headless& page, const std::string& tag) {
    std::map<std::string, uint32_t> out;
    // Where two elements have the same text, the one found later overwrites the earlier, so the
    // map holds only one of them.
    for (uint32_t id : page.find_all({.tag = tag})) out[page.text_of(id)] = id;
    return out;
}

std::string expected_lists(const std::vector<std::string>& keys, bool extra) {
    std::string html = "<ul><h3>head</h3>";
    for (auto& k : keys) html += "<li>" + k + "</li>";
    // The page model writes an end tag for hr as well, unlike render_to_html, which leaves it out
    // for elements such as br.
    if (extra) html += "<hr></hr>";
    for (auto& k : keys) html += "<b>" + k + "</b>";
    return html + "<p>foot</p></ul>";
}

TEST(Keyed, ReorderKeepsEveryElementAndMovesOnlyWhatMust) {
    using Keys = std::vector<std::string>;
    struct Case {
        Keys keys;
        bool extra;
        size_t most_moves;  // inserts of existing elements per list
    };
    // Each case starts from the order the one before it left. Going from a b c d e to e a b c d
    // keeps four in place and moves e; from there to b c d e a keeps b c d and moves e and a. The
    // numbers are upper limits, not exact counts: reversing b c d e a can be done with three
    // moves, and four are allowed.
    std::vector<Case> cases = {
        {{"a", "b", "c", "d", "e"}, false, 0},
        {{"e", "a", "b", "c", "d"}, false, 1},        // last to first
        {{"b", "c", "d", "e", "a"}, true, 2},         // the first two to the end
        {{"e", "d", "c", "b", "a"}, false, 4},        // reversed
        {{"e", "x", "b", "y", "a"}, false, 2},        // some new, some gone
        {{"y", "a", "e"}, true, 2},
        {{}, false, 0},
        {{"a", "b"}, false, 0},
        {{"b", "a", "a"}, false, 2},  // a key given twice: the second is made anew
    };
    Signal<Keys> keys(Keys{"a", "b", "c", "d", "e"});
    Signal<bool> extra(false);
    Headless page(component(KeyedLists, {keys, extra}));
    for (size_t i = 0; i < cases.size(); ++i) {
        auto before = ids_by_text(page, "li");
        uint32_t head = page.get({.tag = "h3"}), foot = page.get({.tag = "p"});
        // Remembered so that the patches of the mount and of earlier cases are left out of the
        // count below.
        size_t batches = page.batches.size();
        keys.set(cases[i].keys);
        extra.set(cases[i].extra);
        page.settle();
        EXPECT_EQ(page.html(), expected_lists(cases[i].keys, cases[i].extra)) << "case " << i;
        // Elements whose key stayed are the same elements.
        auto after = ids_by_text(page, "li");
        for (auto& [k, id] : after) {
            // In the last case "a" stands twice, and the map holds the id of only one of them,
            // which may be the newly made one; so that key is not compared.
            if (before.count(k) && !(i == 8 && k == "a")) {
                EXPECT_EQ(id, before[k]) << "case " << i << " key " << k;
            }
        }
        EXPECT_EQ(page.get({.tag = "h3"}), head);
        EXPECT_EQ(page.get({.tag = "p"}), foot);
        // Count the moves of existing elements in this render's patches.
        size_t moves = 0;
        for (size_t b = batches; b < page.batches.size(); ++b) {
            auto ops = base::json::parse(page.batches[b]).value().as_array();
            // Putting a new element in its place is no move, so ids created earlier in the same
            // batch are skipped. This relies on an element's creation coming before its insertion.
            // Only li elements are counted, which leaves the second list, of b elements, out.
            std::set<uint32_t> created;
            for (auto& op : ops) {
                auto& a = op.as_array();
                if (a[0].as_double() == 0) created.insert(static_cast<uint32_t>(a[1].as_double()));
                if (a[0].as_double() == 8 && !created.count(static_cast<uint32_t>(a[2].as_double())) &&
                    page.node(static_cast<uint32_t>(a[2].as_double()))->tag == "li")
                    ++moves;
            }
        }
        EXPECT_LE(moves, cases[i].most_moves) << "case " << i;
    }
}

TEST(Places, AStableElementSurvivesItsSiblingToggling) {
    Signal<bool> notice(false);
    struct P {
        Signal<bool> notice;
        bool operator==(const P&) const = default;
    };
    Headless page(component(
        +[](const P& p) {
            return el("div")(p.notice.read() ? std::optional(el("p").cls("error")("The recording can't be played here."))
                                             : std::nullopt,
                             el("video").id("tm-video").attr("preload", "auto"), el("span")("after"));
        },
        P{notice}));
    // The id is taken once, before any toggle. If the video were made again it would get another
    // id, and in a real page it would lose its playback.
    uint32_t video = page.get({.tag = "video"});
    // The sequence puts the notice in and takes it out before the video, and writes true twice in
    // a row to cover a render in which nothing changes.
    for (bool on : {true, false, true, true, false}) {
        notice.set(on);
        page.settle();
        EXPECT_EQ(page.get({.tag = "video"}), video);
        EXPECT_EQ(page.find({.cls = "error"}).has_value(), on);
    }
    EXPECT_EQ(page.html(), "<div><video id=\"tm-video\" preload=\"auto\"></video><span>after</span></div>");
    notice.set(true);
    page.settle();
    EXPECT_EQ(page.html(),
              "<div><p class=\"error\">The recording can't be played here.</p><video id=\"tm-video\" "
              "preload=\"auto\"></video><span>after</span></div>");
}

TEST(Places, ChangedTagOrComponentIsMadeAnew) {
    Signal<int> which(0);
    struct P {
        Signal<int> which;
        bool operator==(const P&) const = default;
    };
    Headless page(component(
        +[](const P& p) {
            int w = p.which.read();
            // The same place holds a p, then a pre, then a bare text. The i after it must not be
            // touched by the swap.
            return el("div")(w == 0 ? el("p")("zero") : w == 1 ? el("pre")("one") : text("two"), el("i")("x"));
        },
        P{which}));
    uint32_t i = page.get({.tag = "i"});
    // Starting from 0, the steps cover one tag for another, an element for a text, and a text for
    // an element.
    for (auto [w, html] : std::vector<std::pair<int, std::string>>{
             {1, "<div><pre>one</pre><i>x</i></div>"}, {2, "<div>two<i>x</i></div>"}, {0, "<div><p>zero</p><i>x</i></div>"}}) {
        which.set(w);
        page.settle();
        EXPECT_EQ(page.html(), html);
        EXPECT_EQ(page.get({.tag = "i"}), i);
    }
}

// ---- Properties, attributes, styles, DOM properties

TEST(Patches, AttributesStylesAndPropertiesChangeOnlyWhereTheyDiffer) {
    Signal<int> step(0);
    struct P {
        Signal<int> step;
        bool operator==(const P&) const = default;
    };
    Headless page(component(
        +[](const P& p) {
            int s = p.step.read();
            auto input = el("input").attr("type", "range").attr("min", "0").attr("max", s ? "10" : "5");
            // Step 0 has left 1%, value 3 and no check; step 1 adds hidden and the check; step 2
            // drops both again and changes left to 5% and the value to 7.
            input.attr("hidden", s == 1).style("left", s == 2 ? "5%" : "1%").value(s == 2 ? "7" : "3").checked(s == 1);
            // Left out at step 1, so the comparison has to take a style away and, at step 2, put
            // it back.
            if (s != 1) input.style("width", "20%");
            return input;
        },
        P{step}));
    // The page model writes DOM properties with a leading dot, apart from attributes, since value
    // and checked are set on the element and not as attributes.
    EXPECT_EQ(page.html(), "<input type=\"range\" min=\"0\" max=\"5\" style=\"left: 1%; width: 20%\" .checked=\"false\" .value=\"3\"></input>");
    size_t before = page.batches.size();
    step.set(1);
    page.settle();
    // One settle sends one batch. It holds only the differences: left and value are the same in
    // steps 0 and 1 and so don't appear in it.
    ASSERT_EQ(page.batches.size(), before + 1);
    EXPECT_EQ(page.batches.back(),
              R"([[2,1,"max","10"],[2,1,"hidden",""],[5,1,"width"],[6,1,"checked",true]])");
    step.set(2);
    page.settle();
    EXPECT_EQ(page.batches.back(),
              R"([[3,1,"hidden"],[4,1,"left","5%"],[4,1,"width","20%"],[6,1,"value","7"],[6,1,"checked",false]])");
    // Writing an equal value still renders the component, but the new tree equals the old one and
    // no batch goes out.
    step.set(2);
    page.settle();
    EXPECT_EQ(page.batches.size(), before + 2) << "nothing changed, nothing sent";
}

TEST(Patches, SvgElementsAreMadeInTheirNamespace) {
    Headless page(el("div")(el("svg").attr("viewBox", "0 0 24 24")(el("path").attr("d", "M0 0")), el("span")));
    auto ops = base::json::parse(page.batches.front()).value().as_array();
    // Maps the tag of each created element to the last field of its creation patch. Each tag
    // occurs once in this tree, so none overwrites another.
    std::map<std::string, double> ns;
    for (auto& op : ops)
        if (op.as_array()[0].as_double() == 0) ns[op.as_array()[2].as_string()] = op.as_array()[3].as_double();
    // The path inherits the namespace of the svg around it, while the span, a sibling of the svg,
    // is back in the ordinary one.
    EXPECT_EQ(ns, (std::map<std::string, double>{{"div", 0}, {"svg", 1}, {"path", 1}, {"span", 0}}));
}

TEST(Html, TextsAndAttributeValuesAreEscapedStyleTextStays) {
    struct Case {
        Element element;
        std::string html;
    };
    std::vector<Case> cases;
    cases.push_back({el("p").attr("title", "a \"b\" <c> & d")("<script>alert(1)</script> & co"),
                     "<p title=\"a &quot;b&quot; &lt;c&gt; &amp; d\">&lt;script&gt;alert(1)&lt;/script&gt; &amp; co</p>"});
    // HTML parsers don't decode entities inside a style element, so an escaped ">" would break the
    // selector.
    cases.push_back({el("style")(".a > .b { color: red }"), "<style>.a > .b { color: red }</style>"});
    // Without a page there are no DOM properties to set, so checked and value are written as
    // attributes, a true checked by its bare name.
    cases.push_back({el("input").attr("type", "checkbox").checked(true), "<input type=\"checkbox\" checked>"});
    cases.push_back({el("input").value("x\"y"), "<input value=\"x&quot;y\">"});
    // A fragment adds no element of its own, empty() leaves nothing behind, and br gets no end
    // tag.
    cases.push_back({fragment({text("a"), empty(), el("br"), text("b")}), "a<br>b"});
    for (auto& c : cases) EXPECT_EQ(render_to_html(std::move(c.element)), c.html);
}

// ---- Components: props equality, hooks, context

struct ChildProps {
    std::string label;
    Callback<> on_pick;
    bool operator==(const ChildProps&) const = default;
};

Element Child(const ChildProps& p) {
    ++renders["child:" + p.label];
    // The handler keeps a copy of the callback, so it doesn't depend on the properties object it
    // was rendered from.
    return el("button").on("click", [cb = p.on_pick] { cb(); })(p.label);
}

struct ParentProps {
    Signal<int> tick;
    bool operator==(const ParentProps&) const = default;
};

Element Parent(const ParentProps& p) {
    ++renders["parent"];
    int t = p.tick.read();
    // The hook returns an equal callback on each render but gives it the newest body. The body
    // stores the t it captured, so the stored value shows which render's body ran: 0 for the
    // first, 1 for the second.
    auto stable = use_callback([t] { renders["picked"] = t; });
    // The middle child gets a callback built during this render, which never equals the one
    // before, so it renders each time its parent does.
    return el("div")(component(Child, {"same", stable}), component(Child, {"fresh", Callback<>([] {})}),
                     component(Child, {t % 2 ? "odd" : "even", stable}));
}

TEST(Components, EqualPropertiesKeepAChildStill) {
    renders.clear();
    Signal<int> tick(0);
    Headless page(component(Parent, {tick}));
    tick.set(1);
    page.settle();
    EXPECT_EQ(renders["parent"], 2);
    EXPECT_EQ(renders["child:same"], 1) << "a use_callback callback is the same one";
    EXPECT_EQ(renders["child:fresh"], 2) << "a new closure each render";
    // The third child is called "even" at tick 0 and "odd" at tick 1. Its label changes, so it
    // renders once under each name.
    EXPECT_EQ(renders["child:even"] + renders["child:odd"], 2);
    // The still child calls the newest body of the callback.
    page.click(page.get({.tag = "button", .text = "same"}));
    // The child rendered at tick 0 only, yet the click stores 1, the value of the parent's second
    // render.
    EXPECT_EQ(renders["picked"], 1);
}

TEST(Components, HooksOncePerMountDropAtUnmountContextFromAncestors) {
    static std::vector<std::string> log;
    log.clear();
    Signal<bool> shown(true);
    Signal<int> tick(0);
    struct Inner {
        Signal<int> tick;
        bool operator==(const Inner&) const = default;
    };
    struct Outer {
        Signal<bool> shown;
        Signal<int> tick;
        bool operator==(const Outer&) const = default;
    };
    // Static for the same reason as the log: the outer component is a lambda without captures and
    // can still name it.
    static auto inner = +[](const Inner& p) {
        // The function runs at the first render of a mount only; later renders get a reference to
        // the kept value, which is why "made" is logged once per mount.
        int& made = use_hook<int>([] {
            log.push_back("made");
            return 7;
        });
        auto count = use_signal(0);
        use_drop([] { log.push_back("dropped"); });
        std::string theme = use_context<std::string>();
        log.push_back("render " + std::to_string(p.tick.read()) + " " + std::to_string(made) + " " + theme);
        return el("em")(std::to_string(count.peek()));
    };
    Headless page(component(
        +[](const Outer& p) {
            provide_context(std::string("dark"));
            // The outer component passes tick on without reading it, so a new tick renders only
            // the inner one.
            return el("main")(p.shown.read() ? std::optional(component(inner, Inner{p.tick})) : std::nullopt);
        },
        Outer{shown, tick}));
    tick.set(1);
    page.settle();
    shown.set(false);
    page.settle();
    // Nothing that reads tick is mounted now, so this write logs nothing; the next mount starts
    // with the 2.
    tick.set(2);
    page.settle();
    shown.set(true);
    page.settle();
    // The second "made" shows that unmounting drops the hook's value: showing the component again
    // starts afresh instead of taking up the old state.
    EXPECT_EQ(log, (std::vector<std::string>{"made", "render 0 7 dark", "render 1 7 dark", "dropped", "made",
                                             "render 2 7 dark"}));
}

// ---- Events

TEST(Events, HandlersGetTheirDataStopAndPreventAreDeclaredGoneElementsAreDropped) {
    static std::vector<std::string> log;
    log.clear();
    Signal<bool> shown(true);
    struct P {
        Signal<bool> shown;
        bool operator==(const P&) const = default;
    };
    Headless page(component(
        +[](const P& p) {
            auto inside = el("div").cls("window").on("click", [] { log.push_back("window"); }, {.stop_propagation = true});
            // Calling a named element adds the children to it in place; it is moved into the tree
            // below only while it is shown.
            inside(el("input").on("input", [](const Event& e) { log.push_back("input " + e.value); }),
                   el("span").cls("key").on("keydown", [](const Event& e) {
                       log.push_back("key " + e.key + (e.ctrl ? " ctrl" : "") + (e.shift ? " shift" : ""));
                   }));
            return el("div")
                .cls("backdrop")
                .on("click", [] { log.push_back("backdrop"); })
                .on("dragover", [] {}, {.prevent_default = true})(p.shown.read() ? std::optional(std::move(inside))
                                                                                 : std::nullopt,
                                                                  el("p").cls("outside")("x"));
        },
        P{shown}));
    auto* backdrop = page.node(page.get({.cls = "backdrop"}));
    // The number tells the page what to do by itself when the event fires: 1 prevents the default,
    // 2 stops the propagation, 0 does neither. It is fixed when the listener is declared, so the
    // page needs no answer from the handler.
    EXPECT_EQ(backdrop->listeners, (std::map<std::string, int>{{"click", 0}, {"dragover", 1}}));
    EXPECT_EQ(page.node(page.get({.cls = "window"}))->listeners.at("click"), 2);

    page.click(page.get({.tag = "input"}));  // stops at the window
    // No element between this one and the backdrop stops the click, so it bubbles up and logs
    // "backdrop".
    page.click(page.get({.cls = "outside"}));
    page.input(page.get({.tag = "input"}), "hello");
    page.key(page.get({.cls = "key"}), "z", true, true);
    uint32_t gone = page.get({.tag = "input"});
    shown.set(false);
    page.settle();
    page.input(gone, "late");  // the element is gone: nothing
    Headless::Query q;
    // The same late event again, this time as a raw message given straight to the runtime, which
    // itself has to ignore an id whose element is gone.
    base::json::Value m = base::json::Value::object();
    m["k"] = "ev", m["id"] = gone, m["t"] = "input";
    page.runtime().receive(base::json::to_compact(m));
    EXPECT_EQ(log, (std::vector<std::string>{"window", "backdrop", "input hello", "key z ctrl shift"}));
}

// The page may hold another value than was rendered (typed, dragged, chosen): after an input
// or change the field's controlled values, and its options', go again, also when the handler
// left the application's value as it was; fields that had no event are not sent.
TEST(Events, AFieldThatHadAnInputOrChangeIsSentWhatTheApplicationHolds) {
    Signal<int> held(6);
    struct P {
        Signal<int> held;
        bool operator==(const P&) const = default;
    };
    Headless page(component(
        +[](const P& p) {
            int v = p.held.read();
            return el("div")(
                el("input").cls("range").value(std::to_string(v)).on("input", [held = p.held](const Event& e) {
                    held.set(std::min(6, std::atoi(e.value.c_str())));
                }),
                el("select").on("change", [] {})(el("option").selected(true)("one"), el("option").selected(false)("two")),
                el("input").cls("other").value("untouched"));
        },
        P{held}));
    auto ids = [&](const char* cls) { return std::to_string(page.get({.cls = cls})); };
    std::vector<uint32_t> options = page.find_all({.tag = "option"});
    ASSERT_EQ(options.size(), 2u);

    size_t before = page.batches.size();
    // The handler stores min(6, 9) = 6, which the signal held already, so comparing old and new
    // trees finds no difference. The page shows 9, though, and the 6 has to be sent again.
    page.input(page.get({.cls = "range"}), "9");
    page.settle();
    ASSERT_EQ(page.batches.size(), before + 1);
    EXPECT_EQ(page.batches.back(), "[[6," + ids("range") + ",\"value\",\"6\"]]");

    // The handler does nothing with the choice, so the application still holds the first option.
    // The event came from the select, but the state to restore is that of its options, and both
    // are sent.
    page.fire(page.get({.tag = "select"}), "change", *base::json::parse(R"({"value": "two", "index": 1})"));
    page.settle();
    ASSERT_EQ(page.batches.size(), before + 2);
    EXPECT_EQ(page.batches.back(), "[[6," + std::to_string(options[0]) + ",\"selected\",true],[6," +
                                       std::to_string(options[1]) + ",\"selected\",false]]");
    // No event came since the last settle, so the values must not go out again.
    page.settle();
    EXPECT_EQ(page.batches.size(), before + 2) << "sent once per event";
}

TEST(Files, PathsComeThroughTheScriptedChooserCancelChangesNothing) {
    static std::vector<std::vector<std::string>> picked;
    picked.clear();
    Headless page(el("label").cls("button")(
        "Import video…", el("input")
                              .attr("type", "file")
                              .attr("hidden", true)
                              .attr("accept", "video/mp4,video/quicktime,.mp4,.mov,.m4v")
                              .on("change", [](const Event& e) { picked.push_back(e.files); })));
    uint32_t input = page.get({.tag = "input"});
    // One answer per opening of the chooser, used in order: a path with quotes and spaces in it,
    // an empty list for a cancel, and two paths.
    page.chooser_answers = {{"/videos/my take \"1\".mp4"}, {}, {"/a.mov", "/b.mov"}};
    for (int i = 0; i < 3; ++i) {
        page.click_file_input(input);
        page.settle();
    }
    // All three clicks ask the chooser, but only two reach the change handler, since the cancelled
    // one fires no event.
    ASSERT_EQ(page.chooser_requests.size(), 3u);
    EXPECT_EQ(page.chooser_requests[0].accept, "video/mp4,video/quicktime,.mp4,.mov,.m4v");
    EXPECT_FALSE(page.chooser_requests[0].multiple);
    EXPECT_EQ(picked, (std::vector<std::vector<std::string>>{{"/videos/my take \"1\".mp4"}, {"/a.mov", "/b.mov"}}));

    // Dropped files come from the host's drag data.
    static std::vector<std::string> dropped;
    Headless drop(el("div").on("drop", [](const Event& e) { dropped = e.files; }, {.prevent_default = true}));
    drop.dropped = {"/music/song.mp3"};
    // The event is fired without data of its own, so the paths the handler sees can only be those
    // set on the host side.
    drop.fire(drop.get({.tag = "div"}), "drop");
    EXPECT_EQ(dropped, (std::vector<std::string>{"/music/song.mp3"}));
}

// ---- Evaluation

TEST(Eval, InOrderQueuedUntilReadyAfterTheRendersPatchesLargeTextsWhole) {
    std::string big(25 * 1024 * 1024, 'x');
    // Replaces exactly eight characters by eight, so the length stays at 26,214,400 while the text
    // gets a recognisable start.
    big.replace(0, 8, "/*big*/ ");
    struct P {
        std::string big;
        bool operator==(const P&) const = default;
    };
    Headless page(component(
                      +[](const P& p) {
                          // The hook runs once per mount, so a later render wouldn't ask for the
                          // scripts again. Capturing by reference is possible because the function
                          // is called during this render.
                          use_hook<bool>([&] {
                              eval("first()");  // asked for during the render: after its patches
                              eval(p.big);
                              return true;
                          });
                          return el("div").id("stage");
                      },
                      P{big}),
                  {.ready = false});
    // Asked for after the mount, so it has to queue behind the patches and the component's two
    // scripts.
    page.runtime().eval("outside()");
    EXPECT_TRUE(page.delivered.empty()) << "nothing before the page is ready";
    page.page_ready();
    ASSERT_EQ(page.delivered.size(), 4u);
    EXPECT_EQ(page.delivered[0].first, Outgoing::Patches);
    EXPECT_EQ(page.delivered[1].second, "first()");
    EXPECT_EQ(page.delivered[2].second.size(), big.size());
    EXPECT_EQ(page.delivered[2].second, big);
    EXPECT_EQ(page.delivered[3].second, "outside()");
    // With the page ready nothing is held back: the script is delivered within the call, without a
    // settle.
    page.runtime().eval("after()");
    EXPECT_EQ(page.delivered.back().second, "after()");
}

TEST(Eval, ChannelDeliversThePagesMessagesInOrderThenItsEnd) {
    static std::vector<std::string> got;
    got.clear();
    Headless page(component(+[] {
        // The lambda captures nothing: captures would live in the lambda object and not in the
        // coroutine's frame, and the task may outlast that object. The static list needs no
        // capture.
        use_task([]() -> Task {
            auto channel = eval_channel("channel.send(1); channel.send('two'); await new Promise(() => {});");
            while (auto v = co_await channel.recv()) got.push_back(base::json::to_compact(*v));
            got.push_back("end");
        });
        return el("div");
    }));
    // Looks the channel up by a part of its script, and gives nothing when no script matches, so
    // the id is checked before it is used.
    auto id = page.channel_of("channel.send(1)");
    ASSERT_TRUE(id);
    // The script is wrapped in an async function that gets the channel as its argument; that is
    // what lets it use await and the name channel.
    EXPECT_EQ(page.scripts.back(),
              "__ui.channel(1, async (channel) => {\nchannel.send(1); channel.send('two'); await new Promise(() => "
              "{});\n});");
    page.post(*id, 1);
    page.post(*id, "two");
    // A message for an id that no channel has is dropped and must not reach this one.
    page.post(*id + 7, "not ours");
    base::json::Value obj = base::json::Value::object();
    obj["a"] = true;
    page.post(*id, obj);
    // Ending the channel makes the next recv give nothing, so the loop stops and "end" is logged;
    // what is posted afterwards has no receiver.
    page.end(*id);
    page.post(*id, "after the end");
    EXPECT_EQ(got, (std::vector<std::string>{"1", "\"two\"", "{\"a\":true}", "end"}));
}

// A page loaded anew after its process died: it gets the whole mounted tree (with what was
// typed and rendered since the mount), the scripts of the components' first renders and the
// channels still listened to (answering on the same channel), and the page effects; nothing
// renders anew, plain effects don't run again, and events reach the same handlers.
TEST(PageLost, AFreshPageGetsTheWholeTreeItsScriptsAndChannelsWithoutARemount) {
    static int mounts, effects, page_effects;
    static std::vector<std::string> heard;
    mounts = effects = page_effects = 0;
    heard.clear();
    struct P {
        Signal<bool> gone;
        bool operator==(const P&) const = default;
    };
    Signal<bool> gone(false);
    Headless page(component(
        +[](const P& p) {
            // The count lives in the runtime and not in the page, so it outlasts the page and the
            // fresh one shows the clicked value.
            auto count = use_signal(0);
            use_hook<bool>([] {
                ++mounts;
                eval("setup()");
                return true;
            });
            // It reads no signal, so nothing but a new mount could run it a second time.
            use_effect([] { ++effects; });
            // Reads the count, so it runs at the mount with 0 and again after the click with 1;
            // the fresh page brings its third run.
            use_page_effect([count] { eval("push(" + std::to_string(count.read()) + ")"); ++page_effects; });
            use_task([]() -> Task {
                auto channel = eval_channel("channel.send('hello');");
                while (auto v = co_await channel.recv()) heard.push_back(base::json::to_compact(*v));
            });
            return el("div").id("app")(
                el("button").on("click", [count] { count.update([](int& n) { ++n; }); })(std::to_string(count.read())),
                el("svg")(el("circle").attr("r", "2")),
                p.gone.read() ? empty() : component(+[] {
                    // This script belongs to the child's first render. The child is unmounted
                    // before the page is lost, so "gone-setup()" must be missing from the scripts
                    // replayed below.
                    use_hook<bool>([] {
                        eval("gone-setup()");
                        return true;
                    });
                    return el("span")("child");
                }));
        },
        P{gone}));
    auto channel = page.channel_of("channel.send('hello')");
    ASSERT_TRUE(channel);
    page.post(*channel, "one");
    page.click(page.get({.tag = "button"}));
    page.settle();
    gone.set(true);  // a component that went away leaves no script behind
    page.settle();
    // Taken after the click and the unmount, so the fresh page is measured against the current
    // state and not against the first render.
    const std::string shown = page.html();
    EXPECT_EQ(shown, "<div id=\"app\"><button>1</button><svg><circle r=\"2\"></circle></svg></div>");
    ASSERT_EQ(effects, 1);
    ASSERT_EQ(page_effects, 2);

    page.page_lost();
    page.runtime().eval("lost meanwhile()");  // made for the dead page: the fresh one gets its state instead
    // Both records are emptied, so that the checks below see only what the fresh page receives.
    page.delivered.clear();
    page.scripts.clear();
    EXPECT_EQ(page.html(), "");
    page.page_ready();
    page.settle();
    EXPECT_EQ(page.html(), shown);
    // The channel keeps its number 1, so the id found before the loss still works. The page effect
    // sends push(1), the present count, and push(0) is not repeated.
    EXPECT_EQ(page.scripts, (std::vector<std::string>{"setup()", "__ui.channel(1, async (channel) => {\nchannel.send('hello');\n});", "push(1)"}));
    EXPECT_EQ(page.delivered.front().first, Outgoing::Patches);
    EXPECT_EQ(mounts, 1);
    EXPECT_EQ(effects, 1);
    EXPECT_EQ(page_effects, 3);

    page.post(*channel, "two");  // the fresh page's script answers on the same channel
    // The button is looked up again in the fresh page, and its click has to reach the old handler,
    // which takes the same count from 1 to 2.
    page.click(page.get({.tag = "button"}));
    page.settle();
    EXPECT_EQ(heard, (std::vector<std::string>{"\"one\"", "\"two\""}));
    EXPECT_EQ(page.html(), "<div id=\"app\"><button>2</button><svg><circle r=\"2\"></circle></svg></div>");
}

}  // namespace
