#include "shellworks/ui/library/view.hpp"

#include <sys/stat.h>

#include "base/unicode.hpp"
#include "shellworks/library/edits.hpp"
#include "shellworks/library/open.hpp"
#include "shellworks/library/save.hpp"
#include "shellworks/library/search.hpp"
#include "shellworks/library/store.hpp"
#include "shellworks/link.hpp"
#include "ui/runtime.hpp"

namespace shellworks::ui::library {

namespace lib = shellworks::library;
using ::ui::el;
using ::ui::Element;
using ::ui::Event;

namespace {

using ErrorLine = ::ui::Signal<std::optional<std::string>>;

struct PlanDraft {
    std::string title;
    std::string date;
    lib::MediaKind kind = lib::MediaKind::Video;
    std::string notes;
};

// The handler as the opening operations take it.
OpenHandler handler_of(::ui::Callback<std::string> on_open) {
    return [on_open](const std::string& open) { on_open(open); };
}

void show_outcome(const ErrorLine& error, const base::Result<void>& outcome) {
    if (outcome) error.set(std::nullopt);
    else error.set(outcome.error().message);
}

bool file_missing(const std::filesystem::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) != 0;
}

std::string file_name(const std::filesystem::path& path) { return base::sanitize_utf8(path.filename().native()); }

std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        pieces.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return pieces;
}

Element status_select(const Item& item, const RowContext& context) {
    bool post = lib::is_post(item.kind);
    std::vector<Element> options;
    for (lib::MediaStatus s : lib::all_statuses)
        options.push_back(el("option").attr("value", std::string(lib::status_word(s))).selected(s == item.status)(
            std::string(lib::status_label(s))));
    auto select = el("select")
                      .cls("kit-lib-select kit-status-select kit-status-" + std::string(lib::status_word(item.status)))
                      .attr("title", post ? "Set by Harborline: publish or schedule it there" : "Where it stands");
    if (post) select.attr("disabled", true);
    select.on("change", [id = item.id, error = context.error, items = context.items](const Event& e) {
        auto status = lib::status_from_name(e.value);
        if (!status) return;
        show_outcome(error, lib::set_item_status_by_hand(id, *status));
        items.set(lib::list_all_items());
    });
    return std::move(select)(std::move(options));
}

}  // namespace

const lib::File* main_file(const Item& item) {
    using R = lib::FileRole;
    for (R role : {R::Video, R::Audio, R::Clip, R::Source, R::Text, R::Image, R::Thumbnail})
        for (const lib::File& f : item.files)
            if (f.role == role) return &f;
    return item.files.empty() ? nullptr : &item.files.front();
}

Element LibraryRow(Item item, const RowContext& context) {
    const std::string label = app_label(item.app);
    const lib::File* main = main_file(item);
    std::optional<std::string> main_path;
    if (main) main_path = main->path.native();

    std::vector<Element> meta;
    meta.push_back(el("span")(label));
    meta.push_back(el("span")(item_day(item.date)));
    size_t missing = 0;
    for (size_t i = 0; i < item.files.size(); ++i) {
        const lib::File& f = item.files[i];
        bool gone = file_missing(f.path);
        if (gone) ++missing;
        if (i >= 4) continue;
        meta.push_back(el("span")
                           .cls(gone ? "kit-lib-file kit-missing" : "kit-lib-file")
                           .attr("title", base::sanitize_utf8(f.path.native()))(
                               std::string(lib::role_label(f.role)) + ": " + file_name(f.path)));
    }
    if (item.files.size() > 4) meta.push_back(el("span")("+" + std::to_string(item.files.size() - 4) + " files"));
    if (missing) meta.push_back(el("span").cls("kit-missing")(std::to_string(missing) + " moved or deleted"));

    std::optional<Element> notes;
    if (!item.notes.empty()) notes = el("p").cls("kit-lib-notes")(item.notes);

    std::optional<Element> links;
    if (!item.links.empty()) {
        std::vector<Element> buttons;
        for (const lib::Link& link : item.links)
            buttons.push_back(
                el("button")
                    .cls("kit-link")
                    .attr("title", "Open in " + std::string(lib::app_display_name(link.app)))
                    .on("click", [app = context.app, link_app = link.app, target = link.target,
                                  on_open = context.on_open, opening = context.opening, error = context.error] {
                        show_outcome(error, opening->open_item_in_app(app, link_app, target, handler_of(on_open)));
                    })("\u2192 " + link.label));
        links = el("div").cls("kit-lib-links")(std::move(buttons));
    }

    std::vector<Element> actions;
    if (main_path)
        actions.push_back(el("button").cls("kit-chip").attr("title", "Open the file").on(
            "click", [path = *main_path, opening = context.opening, error = context.error] {
                show_outcome(error, opening->open_file(path));
            })("Play"));
    if (item.url)
        actions.push_back(el("button").cls("kit-chip").attr("title", *item.url).on(
            "click", [url = *item.url] { (void)shellworks::open_link(url); })("Online"));
    if (main_path)
        actions.push_back(el("button").cls("kit-chip").attr("title", "Show it in its folder").on(
            "click", [path = *main_path, opening = context.opening, error = context.error] {
                show_outcome(error, opening->show_file(path));
            })("Show"));
    if (item.app == "library" || item.status == lib::MediaStatus::Planned)
        actions.push_back(el("button")
                              .cls("kit-chip")
                              .attr("title", "Take it out of the library; the file stays where it is")
                              .on("click", [id = item.id, error = context.error, items = context.items] {
                                  show_outcome(error, lib::delete_item(id));
                                  items.set(lib::list_all_items());
                              })("Remove"));

    std::string tags_text;
    for (size_t i = 0; i < item.tags.size(); ++i) tags_text += (i ? ", " : "") + item.tags[i];

    auto name = el("button").cls("kit-lib-name").attr("title", "Open in " + label);
    name.on("click", [item, app = context.app, on_open = context.on_open, opening = context.opening,
                      error = context.error] {
        show_outcome(error, opening->open_item(app, item, handler_of(on_open)));
    });
    Element tags = el("input")
                       .cls("kit-lib-tags")
                       .attr("type", "text")
                       .attr("placeholder", "Tags")
                       .value(tags_text)
                       .on("change", [id = item.id, error = context.error, items = context.items](const Event& e) {
                           show_outcome(error, lib::set_item_tags(id, split_commas(e.value)));
                           items.set(lib::list_all_items());
                       });
    // Keyed by the item, so that a row's fields stay with it when rows come and go above it.
    return el("div").key(item.id).cls("kit-lib-row")(
        el("div").cls("kit-lib-main")(
            el("div").cls("kit-lib-title")(el("span").cls("kit-lib-kind")(lib::item_kind_label(item)),
                                           std::move(name)(item.title)),
            el("div").cls("kit-lib-meta")(std::move(meta)), std::move(notes), std::move(links)),
        el("div").cls("kit-lib-side")(status_select(item, context), std::move(tags),
                                      el("div").cls("kit-lib-actions")(std::move(actions))));
}

Element LibraryView(const LibraryProps& props) {
    auto search = ::ui::use_signal(std::string());
    auto filter = ::ui::use_signal(LibraryFilter(filter_media));
    auto chosen = ::ui::use_signal(std::optional<lib::MediaStatus>());
    auto error = ::ui::use_signal(std::optional<std::string>());
    auto drag_over = ::ui::use_signal(false);
    auto draft = ::ui::use_signal(std::optional<PlanDraft>());
    Items items = props.items;

    const std::vector<Item>& all = items.read();
    const std::string& query = search.read();
    const LibraryFilter current = filter.read();
    const auto status = chosen.read();
    RowContext context{error, items, props.app, props.on_open, props.opening};
    std::vector<Element> rows;
    for (const Item& item : all) {
        if (!filter_admits(current, item)) continue;
        if (status && item.status != *status) continue;
        if (!lib::item_matches_query(item, query)) continue;
        rows.push_back(LibraryRow(item, context));
    }
    const size_t shown = rows.size();

    std::vector<Element> filter_options;
    filter_options.push_back(el("option").attr("value", "media").selected(current == filter_media)(
        "Recordings, pictures, ideas"));
    filter_options.push_back(el("option").attr("value", "all").selected(current == filter_all)("Everything, posts too"));
    for (size_t k = 0; k < lib::all_kinds.size(); ++k)
        filter_options.push_back(el("option")
                                     .attr("value", std::string(library_filter_name(LibraryFilter(k))))
                                     .selected(current == k)(std::string(lib::kind_label(lib::all_kinds[k]))));

    std::vector<Element> chips;
    chips.push_back(el("button").cls(status ? "kit-chip" : "kit-chip kit-on").on("click", [chosen] {
        chosen.set(std::nullopt);
    })("All"));
    for (lib::MediaStatus s : lib::all_statuses)
        chips.push_back(el("button")
                            .cls(status == s ? "kit-chip kit-on" : "kit-chip")
                            .on("click", [chosen, s] {
                                if (chosen.peek() == s) chosen.set(std::nullopt);
                                else chosen.set(s);
                            })(el("span").cls("kit-dot kit-status-" + std::string(lib::status_word(s))),
                               std::string(lib::status_label(s))));

    auto bar = el("div").cls("kit-lib-bar")(
        el("input")
            .cls("kit-lib-search")
            .attr("type", "search")
            .attr("placeholder", "Search titles, tags, files\u2026")
            .value(query)
            .on("input", [search](const Event& e) { search.set(e.value); }),
        el("select").cls("kit-lib-select").on("change", [filter](const Event& e) {
            filter.set(library_filter_from_name(e.value));
        })(std::move(filter_options)),
        el("div").cls("kit-lib-chips")(std::move(chips)),
        el("span").cls("kit-lib-count")(std::to_string(shown) + " of " + std::to_string(all.size())),
        el("button")
            .cls("kit-chip")
            .attr("title", "Put a video, audio or post you mean to make on the calendar")
            .on("click", [draft] {
                if (draft.peek()) draft.set(std::nullopt);
                else draft.set(PlanDraft{.date = lib::today_text()});
            })("Plan\u2026"));

    std::optional<Element> plan;
    if (const auto& d = draft.read()) {
        std::vector<Element> kinds;
        for (lib::MediaKind k : {lib::MediaKind::Video, lib::MediaKind::Audio, lib::MediaKind::Blog,
                                 lib::MediaKind::Social})
            kinds.push_back(el("option").attr("value", std::string(lib::kind_name(k))).selected(d->kind == k)(
                std::string(lib::kind_label(k))));
        auto edit = [draft](auto change) {
            return [draft, change](const Event& e) {
                if (draft.peek()) draft.update([&](std::optional<PlanDraft>& v) { change(*v, e.value); });
            };
        };
        auto put = el("button").cls("kit-chip kit-on");
        if (base::trim(d->title).empty() || d->date.empty()) put.attr("disabled", true);
        put.on("click", [draft, error, items] {
            if (!draft.peek()) return;
            const PlanDraft& p = *draft.peek();
            auto planned = lib::plan_item(p.kind, p.title, p.date, p.notes, {});
            if (!planned) {
                error.set("Couldn't plan it: " + planned.error().message);
                return;
            }
            draft.set(std::nullopt);
            error.set(std::nullopt);
            items.set(lib::list_all_items());
        });
        plan = el("div").cls("kit-lib-plan")(
            el("input")
                .cls("kit-lib-search")
                .attr("type", "text")
                .attr("placeholder", "What you'll make")
                .value(d->title)
                .on("input", edit([](PlanDraft& p, const std::string& v) { p.title = v; })),
            el("input")
                .cls("kit-lib-select")
                .attr("type", "date")
                .value(d->date)
                .on("input", edit([](PlanDraft& p, const std::string& v) { p.date = v; })),
            el("select").cls("kit-lib-select").on("change", edit([](PlanDraft& p, const std::string& v) {
                p.kind = lib::MediaKind::Video;
                for (lib::MediaKind k : lib::all_kinds)
                    if (lib::kind_name(k) == v) p.kind = k;
            }))(std::move(kinds)),
            el("textarea")
                .cls("kit-lib-notes-input")
                .attr("placeholder", "Outline, script, what to show")
                .value(d->notes)
                .on("input", edit([](PlanDraft& p, const std::string& v) { p.notes = v; })),
            std::move(put)("Put it on the calendar"));
    }

    std::optional<Element> error_line;
    if (const auto& e = error.read()) error_line = el("p").cls("kit-lib-error")(*e);

    std::optional<Element> empty_note;
    if (all.empty())
        empty_note = el("div").cls("kit-lib-empty")(
            el("p")("Nothing here yet."),
            el("p")("Takes from Vesperlark, recordings from Fernwick and posts from Harborline show up here on their "
                    "own. Drop videos, audio or pictures here to add them."));
    else if (shown == 0)
        empty_note = el("p").cls("kit-lib-empty")("Nothing matches.");

    auto root = el("div").cls(drag_over.read() ? "kit-library kit-drop-over" : "kit-library");
    root.on("dragover", [drag_over] { if (!drag_over.peek()) drag_over.set(true); }, {.prevent_default = true});
    root.on("dragleave", [drag_over] { drag_over.set(false); });
    root.on(
        "drop",
        [drag_over, error, items](const Event& e) {
            drag_over.set(false);
            std::vector<std::filesystem::path> paths(e.files.begin(), e.files.end());
            auto added = lib::add_library_files(paths);
            if (!added) {
                error.set("Couldn't add them: " + added.error().message);
                return;
            }
            if (added->empty() && !paths.empty()) {
                error.set("Nothing added: drop videos, audio or pictures that aren't in the library yet.");
                return;
            }
            error.set(std::nullopt);
            items.set(lib::list_all_items());
        },
        {.prevent_default = true});
    return ::ui::fragment(el("style")(std::string(library_css())),
                          std::move(root)(std::move(bar), std::move(plan), std::move(error_line),
                                          std::move(empty_note), el("div").cls("kit-lib-list")(std::move(rows)),
                                          el("p").cls("kit-lib-hint")("Drop videos, audio or pictures anywhere here "
                                                                      "to add them. Files stay where they are.")));
}

}  // namespace shellworks::ui::library
