#pragma once
// The desktop host: a GTK3 window holding a WebKitGTK web view that shows one runtime's page.
//
// The page comes from the window's own URI scheme ("<scheme>://page/"); media requests under
// "<scheme>://media/" go to the responder. Messages are taken from the page's script-message
// handler; the page's content-security policy allows only the scheme itself and the loopback
// media server's origins, and forbids frames, so only our main frame can speak. Navigation away
// and new windows are blocked (web links are handed to `open_link`). File inputs open GTK's
// chooser; dropped files come from the view's drag data.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/responder.hpp"
#include "ui/runtime.hpp"

namespace ui {

// The name a file chooser shows for a file input's accept list ("video/mp4,.mov,…"): "Videos",
// "Sound files" or "Pictures" when every item is of that one kind, else "Supported files".
std::string file_filter_name(std::string_view accept);

// The chooser's filter for an accept list: its mime types, and its extensions in both letter
// cases, under file_filter_name; null for an empty list. Floating, as GTK makes it.
GtkFileFilter* accept_filter(const std::string& accept);

// A window icon: 8-bit RGBA rows without gaps.
struct WindowIcon {
    std::vector<uint8_t> pixels;
    int width = 0;
    int height = 0;
};

struct WindowOptions {
    std::string title;
    int width = 1200;   // the inner size, in logical pixels
    int height = 800;
    std::optional<WindowIcon> icon;
    // Painted by the view before the page paints: red, green, blue, alpha.
    std::optional<std::array<uint8_t, 4>> background;
    // Where the view keeps its own profile (storage, caches); WebKit's default place when absent.
    std::optional<std::filesystem::path> data_folder;
    bool context_menu = false;  // the view's own right-click menu
    std::string scheme = "ui";
    Responder media;                          // answers "<scheme>://media/…" and the page's own "/media/…"
    std::vector<std::string> media_origins;   // e.g. "http://127.0.0.1:PORT"
    std::function<void(const std::string& link)> open_link;  // links that would leave the page
    std::function<void()> on_close;                          // the person closed the window
    // The chooser's stand-in, for tests; GTK's chooser when absent.
    std::function<void(const FileRequest&, std::function<void(std::vector<std::string>)>)> choose_files;
};

class Window {
public:
    explicit Window(WindowOptions options);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    Runtime& runtime() { return *runtime_; }
    void mount(Element root) { runtime_->mount(std::move(root)); }
    void show();
    GtkWindow* window() const;
    WebKitWebView* view() const;
    // Writes what the view shows to a PNG file; `done` tells whether it worked.
    void snapshot(const std::string& png_path, std::function<void(bool)> done);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<Runtime> runtime_;
};

}  // namespace ui
