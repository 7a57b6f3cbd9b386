/*
 * Covers one display with a transparent window, lets a rectangle be dragged on it and sends the
 * outcome, an area or none, through a channel. open_area_picker builds the window and a shared
 * link of callbacks; the component reaches its window through that link, and its mouse handlers
 * share two signals, the drag's start and its latest point. The handlers send first and close
 * second. Closing hides the window and sets a flag; an idle callback destroys it later, and the
 * list in open_pickers owns it until then.
 */
#include "app/recording/area_picker.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <cmath>
#include <list>

#include "capture/worker.hpp"
#include "ui/runtime.hpp"
#include "ui/window.hpp"

extern const std::string_view area_picker_css;

namespace vesperlark::recording {

PickerPlace picker_place(const std::optional<std::pair<double, double>>& pointer,
                         const std::vector<platform::DisplayInfo>& displays) {
    // A DPI of zero or less counts as 96, a scale of 1. At 192 the scale is 2: a display 3840 wide
    // whose left edge is at 1920 becomes 1920 wide, starting at 960.
    auto logical = [](const platform::DisplayInfo& d) {
        double scale = (d.dpi > 0 ? d.dpi : 96) / 96;
        return PickerPlace{d.rect.left / scale, d.rect.top / scale, d.rect.width() / scale, d.rect.height() / scale};
    };
    if (pointer) {
        // The pointer's screen pixels against each display's logical rectangle: at 100 % the two
        // agree; elsewhere a pointer may fall in none, and the primary display is covered.
        for (const auto& d : displays) {
            PickerPlace p = logical(d);
            // The left and top edges count as inside, the right and bottom ones don't, so a
            // pointer on the border of two neighbours matches only one.
            if (pointer->first >= p.x && pointer->first < p.x + p.width && pointer->second >= p.y &&
                pointer->second < p.y + p.height)
                return p;
        }
    }
    for (const auto& d : displays)
        if (d.primary) return logical(d);
    // Reached when the list is empty or has no display marked as primary.
    return {0, 0, 1440, 900};
}

namespace {

using Point = std::pair<double, double>;

// `start` holds a value only while a drag is under way, and `point` has a meaning only then. Both
// are in the client area's coordinates.
struct PickerState {
    ui::Signal<std::optional<Point>> start;
    ui::Signal<Point> point;
};

Point point_of(const ui::Event& e) { return {e.client_x, e.client_y}; }

void on_picker_mouse_down(const PickerState& s, const ui::Event& e) {
    s.start.set(point_of(e));
    // Without this, a new drag would first be drawn out to the point where the last one ended.
    s.point.set(point_of(e));
}

void on_picker_mouse_move(const PickerState& s, const ui::Event& e) {
    if (s.start.peek()) s.point.set(point_of(e));
}

// The drag ends here whatever its size, and a release without a press is ignored. Example: a drag
// from (300, 200) to (100, 260) in a window whose origin is (1920, 0) sends x 2020, y 200, width
// 200, height 60. A drag of 200 by 10 sends nothing and leaves the picker open for another try; a
// side of exactly 16 is enough.
void on_picker_mouse_up(const PickerState& s, const AreaPickerProps& props, const ui::Event& e) {
    std::optional<Point> start = s.start.peek();
    s.start.set(std::nullopt);
    if (!start) return;
    Point end = point_of(e);
    double width = std::abs(start->first - end.first);
    double height = std::abs(start->second - end.second);
    if (width < smallest_area_side || height < smallest_area_side) return;  // the hint shows again
    // Events count from the client area's corner, the area sent from the screen's, hence the
    // origin is added. Without a client_origin callback the area stays relative to the window.
    Point origin = props.window && props.window->client_origin ? props.window->client_origin() : Point{0, 0};
    props.sender.send(Area{.x = origin.first + std::min(start->first, end.first),
                           .y = origin.second + std::min(start->second, end.second),
                           .width = width,
                           .height = height});
    if (props.window && props.window->close) props.window->close();
}

void on_picker_key_down(const AreaPickerProps& props, const ui::Event& e) {
    if (e.key != "Escape") return;
    // Sent before the close, which sets the flag that keeps on_close from sending a second
    // message.
    props.sender.send(std::nullopt);
    if (props.window && props.window->close) props.window->close();
}

std::string px(double value) { return fmt::format("{}px", value); }

}  // namespace

ui::Element AreaPicker(const AreaPickerProps& props) {
    PickerState s{ui::use_signal<std::optional<Point>>(std::nullopt), ui::use_signal<Point>({0, 0})};
    // Once mounted: the window to the front, then the keyboard focus on the picker, so that
    // Escape reaches it.
    ui::use_effect([window = props.window] {
        if (window && window->focus) window->focus();
        ui::eval("document.querySelector('.picker')?.focus();");
    });
    std::optional<Point> start = s.start.read();
    Point point = s.point.read();

    ui::Element inside;
    if (!start) {
        inside = ui::el("div").cls("hint")("Drag across the part of the screen to record \u00b7 Esc cancels");
    } else {
        // A drag may go up or to the left, so the corner is the smaller coordinate of each pair
        // and the size is the absolute difference.
        double left = std::min(start->first, point.first), top = std::min(start->second, point.second);
        double width = std::abs(start->first - point.first), height = std::abs(start->second - point.second);
        inside = ui::el("div")
                     .cls("selection")
                     .style("left", px(left))
                     .style("top", px(top))
                     .style("width", px(width))
                     .style("height", px(height))(
                         ui::el("div").cls("size")(fmt::format("{} \u00d7 {}", std::llround(width), std::llround(height))));
    }
    // The tabindex lets the div take the keyboard focus; without it the focus call above would
    // have no effect and keydown wouldn't arrive here.
    return ui::fragment(
        ui::el("style")(std::string(area_picker_css)),
        ui::el("div")
            .cls(start ? "picker" : "picker empty")
            .attr("tabindex", "0")
            .on("keydown", [props](const ui::Event& e) { on_picker_key_down(props, e); })
            .on("mousedown", [s](const ui::Event& e) { on_picker_mouse_down(s, e); })
            .on("mousemove", [s](const ui::Event& e) { on_picker_mouse_move(s, e); })
            .on("mouseup", [s, props](const ui::Event& e) { on_picker_mouse_up(s, props, e); })(std::move(inside)));
}

namespace {

// The open picker windows; one closes itself from its own handler, so it goes on the next turn
// of the main loop, after that handler has returned.
std::list<std::unique_ptr<ui::Window>>& open_pickers() {
    // Allocated once and not freed, so no window is destroyed by static destructors as the program
    // exits.
    static auto* windows = new std::list<std::unique_ptr<ui::Window>>;
    return *windows;
}

// Dropping the list's pointer destroys the window. It is looked up by address, so if it has
// already left the list nothing happens, and G_SOURCE_REMOVE makes the callback run once.
void close_later(ui::Window* window) {
    g_idle_add(+[](gpointer data) -> gboolean {
        auto& windows = open_pickers();
        windows.remove_if([data](const std::unique_ptr<ui::Window>& w) { return w.get() == data; });
        return G_SOURCE_REMOVE;
    },
               window);
}

}  // namespace

void open_area_picker(base::Sender<AreaMessage> sender) {
    std::optional<std::pair<double, double>> pointer = capture::cursor_position();
    PickerPlace place = picker_place(pointer, platform::list_displays());

    auto link = std::make_shared<PickerWindow>();
    auto closed = std::make_shared<bool>(false);
    int width = static_cast<int>(std::lround(place.width)), height = static_cast<int>(std::lround(place.height));
    // on_close takes its own copy of the sender here, so the move into the component's props
    // further down has to stay after this.
    auto window = std::make_unique<ui::Window>(ui::WindowOptions{
        .title = "Choose the area to record",
        .width = width,
        .height = height,
        .on_close = [link, sender, closed] {
            // Closed by other means than the picker itself: as good as Escape, so the record flow
            // leaves its choosing state.
            if (*closed) return;
            // The flag is still unset here, and link->close sets it, so a repeated on_close
            // returns at the test above.
            sender.send(std::nullopt);
            if (link->close) link->close();
        },
    });
    ui::Window* raw = window.get();
    GtkWindow* gtk = raw->window();
    link->client_origin = [raw] {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(raw->window()));
        int x = 0, y = 0;
        if (gdk) gdk_window_get_origin(gdk, &x, &y);  // GDK's pixels: screen pixels / scale
        return std::pair<double, double>(x, y);
    };
    // Later calls return at the flag before touching `raw`, which dangles once the idle callback
    // has run. client_origin and focus have no such test: they may be called only while the window
    // exists.
    link->close = [raw, closed] {
        if (*closed) return;
        *closed = true;
        gtk_widget_hide(GTK_WIDGET(raw->window()));
        close_later(raw);
    };
    link->focus = [raw] {
        GtkWindow* w = raw->window();
        // Presenting a hidden window would show it again, hence the visibility test.
        if (gtk_widget_get_visible(GTK_WIDGET(w)) && !gtk_window_is_active(w)) gtk_window_present(w);
    };

    gtk_window_set_decorated(gtk, FALSE);
    gtk_window_set_resizable(gtk, FALSE);
    // A GTK window that isn't resizable takes its size from its size request, not from its default
    // size.
    gtk_widget_set_size_request(GTK_WIDGET(gtk), width, height);
    gtk_window_set_keep_above(gtk, TRUE);
    gtk_window_set_skip_taskbar_hint(gtk, TRUE);
    // The visual has to be set before the window is realized, so before show(). Transparency also
    // needs the two steps after it: GTK must not paint the theme's background, and the web view's
    // own background must have zero alpha.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(gtk))))
        gtk_widget_set_visual(GTK_WIDGET(gtk), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(gtk), TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(raw->view(), &clear);
    gtk_window_move(gtk, static_cast<int>(std::lround(place.x)), static_cast<int>(std::lround(place.y)));

    raw->mount(ui::component(AreaPicker, AreaPickerProps{.sender = std::move(sender), .window = link}));
    raw->show();
    // Without this the window would be destroyed on return. `raw` stays valid, since only the
    // owning pointer moves.
    open_pickers().push_back(std::move(window));
}

}  // namespace vesperlark::recording
