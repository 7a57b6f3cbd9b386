/*
 * Builds the tray menu from GTK widgets and shows it through an AppIndicator. Each text item gets
 * an id and a small record that its "activate" signal carries, so a click finds its way to the
 * quit function or to the common handler. TrayIcon::create writes the picture to a temporary
 * folder, makes the indicator with that folder as its theme path, attaches the menu and only then
 * makes it active. The icon owns the folder and removes it when it is destroyed.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <map>

#include "platform/tray.hpp"

namespace platform {

namespace {
// Serves both as the PNG's file name without its extension and as the icon name given to the
// indicator. The two must agree, or the lookup in the theme path finds nothing.
constexpr const char* icon_name = "vesperlark-tray";
}

// GDK has no default display until GTK has been initialised with one, so null covers both a
// missing display and a missing initialisation.
bool desktop_available() { return gdk_display_get_default() != nullptr; }

// Signal connections keep raw pointers to this object, so it has to stay at one address; TrayMenu
// holds it by unique_ptr and can't be copied.
struct TrayMenu::Impl {
    GtkWidget* menu = nullptr;
    // Only entries with an id are here; separators appear in `order` alone.
    std::map<ItemId, GtkWidget*> items;
    std::vector<GtkWidget*> order;  // entries as added, separators included
    std::function<void(ItemId)> handler;
    std::function<void()> quit;
    // 0 matches no item, since ids start at 1.
    ItemId quit_item = 0;
    ItemId next = 1;

    // What a signal needs to know: which menu it belongs to and which item was chosen.
    struct Link {
        Impl* impl;
        ItemId id;
    };
    // Held by pointer because GTK keeps each Link's address, which would change if the vector
    // stored the Links themselves and grew.
    std::vector<std::unique_ptr<Link>> links;

    // Shared by text items and the quit item: assigns the next id, records the widget, connects
    // its signal and puts it at the end of the menu.
    ItemId add(GtkWidget* widget) {
        ItemId id = next++;
        items[id] = widget;
        order.push_back(widget);
        auto link = std::make_unique<Link>(Link{this, id});
        g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                             auto* l = static_cast<Link*>(data);
                             // Both functions are looked up at the moment of the click, so
                             // on_activate may be called after the items were added. The quit item
                             // never falls through to the handler, even when `quit` is empty.
                             if (l->id == l->impl->quit_item) {
                                 if (l->impl->quit) l->impl->quit();
                             } else if (l->impl->handler) {
                                 l->impl->handler(l->id);
                             }
                         }),
                         link.get());
        links.push_back(std::move(link));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
        // GTK widgets start hidden, and an appended item would otherwise take no place in the
        // menu.
        gtk_widget_show(widget);
        return id;
    }

    // Null for an unknown id, which the setters ignore and the getters answer with an empty text
    // or false.
    GtkWidget* item(ItemId id) const {
        auto found = items.find(id);
        return found == items.end() ? nullptr : found->second;
    }
};

TrayMenu::TrayMenu() : impl_(std::make_unique<Impl>()) {
    impl_->menu = gtk_menu_new();
    // A new menu comes with a floating reference; sinking it makes this object an owner, matched
    // by the unref in the destructor.
    g_object_ref_sink(impl_->menu);
}

// impl_ is freed only after this body, so the Links still exist while GTK takes the items apart.
TrayMenu::~TrayMenu() {
    gtk_widget_destroy(impl_->menu);
    g_object_unref(impl_->menu);
}

TrayMenu::ItemId TrayMenu::add_item(std::string_view text) {
    return impl_->add(gtk_menu_item_new_with_label(std::string(text).c_str()));
}

void TrayMenu::add_separator() {
    GtkWidget* separator = gtk_separator_menu_item_new();
    impl_->order.push_back(separator);
    gtk_menu_shell_append(GTK_MENU_SHELL(impl_->menu), separator);
    gtk_widget_show(separator);
}

TrayMenu::ItemId TrayMenu::add_quit_item(std::function<void()> quit) {
    impl_->quit = std::move(quit);
    // Set before add(), which takes the same number: after two text items `next` is 3, so the quit
    // item is 3 and add() returns 3.
    impl_->quit_item = impl_->next;
    return impl_->add(gtk_menu_item_new_with_mnemonic("_Quit"));
}

void TrayMenu::set_text(ItemId item, std::string_view text) {
    if (GtkWidget* w = impl_->item(item)) gtk_menu_item_set_label(GTK_MENU_ITEM(w), std::string(text).c_str());
}

void TrayMenu::set_enabled(ItemId item, bool enabled) {
    if (GtkWidget* w = impl_->item(item)) gtk_widget_set_sensitive(w, enabled);
}

std::string TrayMenu::text(ItemId item) const {
    GtkWidget* w = impl_->item(item);
    if (!w) return {};
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
    return label ? label : "";
}

bool TrayMenu::enabled(ItemId item) const {
    GtkWidget* w = impl_->item(item);
    // This is the item's own flag, as set_enabled left it, whatever the state of its parents.
    return w && gtk_widget_get_sensitive(w);
}

std::vector<std::string> TrayMenu::entries() const {
    std::vector<std::string> out;
    for (GtkWidget* w : impl_->order) {
        // A separator is a GtkMenuItem too, so it has to be recognised before a label is asked
        // for.
        if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
            out.emplace_back("-");
        } else {
            const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
            out.emplace_back(label ? label : "");
        }
    }
    return out;
}

void TrayMenu::on_activate(std::function<void(ItemId)> handler) { impl_->handler = std::move(handler); }

void* TrayMenu::gtk_menu() const { return impl_->menu; }

struct TrayIcon::Impl {
    AppIndicator* indicator = nullptr;
    std::filesystem::path picture_folder;  // empty without a picture
};

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The icon is hidden and the indicator released before its picture folder goes. Removal errors
// land in `ec`, because a destructor must not throw.
TrayIcon::~TrayIcon() {
    if (impl_->indicator) {
        app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(impl_->indicator);
    }
    if (!impl_->picture_folder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(impl_->picture_folder, ec);
    }
}

namespace {

// Writes the picture as "<folder>/vesperlark-tray.png" in a new private folder; gives the folder.
std::optional<std::filesystem::path> write_picture(const TrayPicture& picture) {
    // GdkPixbuf reads full rows from the buffer, so its size must match exactly: 2 x 2 pixels need
    // 16 bytes. The cast makes the product 64-bit on 64-bit platforms, where 32 bits could wrap.
    if (picture.width == 0 || picture.height == 0 ||
        picture.rgba.size() != static_cast<size_t>(picture.width) * picture.height * 4)
        return std::nullopt;
    GError* error = nullptr;
    gchar* made = g_dir_make_tmp("vesperlark-tray-XXXXXX", &error);
    if (!made) {
        if (error) g_error_free(error);
        return std::nullopt;
    }
    std::filesystem::path folder = made;
    g_free(made);
    // The pixbuf borrows the caller's bytes without copying them, which works because it is
    // released before this function returns.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(picture.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(picture.width), static_cast<int>(picture.height),
                                                 static_cast<int>(picture.width * 4), nullptr, nullptr);
    std::string file = (folder / (std::string(icon_name) + ".png")).string();
    bool saved = pixbuf && gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
    if (pixbuf) g_object_unref(pixbuf);
    if (error) g_error_free(error);
    // A failed save leaves no folder behind, and the caller goes on without a picture.
    if (!saved) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        return std::nullopt;
    }
    return folder;
}

}  // namespace

base::Result<std::unique_ptr<TrayIcon>> TrayIcon::create(std::string_view id, TrayMenu& menu, std::string_view tooltip,
                                                         const std::optional<TrayPicture>& picture) {
    // Without a StatusNotifier host the library falls back to a GtkStatusIcon, whose set-up reads
    // past the end of the icon theme's search path when the item has a theme path of its own (it
    // crashes under AddressSanitizer). The icon shows through a host or not at all.
    static const bool no_fallback = [] {
        // The change is to the class and so holds for the whole process. The class reference is
        // kept, so the class stays loaded with these two entries cleared; the static makes this
        // run once, before the first indicator is created.
        auto* klass = static_cast<AppIndicatorClass*>(g_type_class_ref(APP_INDICATOR_TYPE));
        klass->fallback = nullptr;
        klass->unfallback = nullptr;
        return true;
    }();
    (void)no_fallback;
    auto impl = std::make_unique<Impl>();
    std::optional<std::filesystem::path> folder;
    if (picture) folder = write_picture(*picture);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    impl->indicator = folder ? app_indicator_new_with_path(std::string(id).c_str(), icon_name,
                                                           APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder->c_str())
                             : app_indicator_new(std::string(id).c_str(), "",
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!impl->indicator) {
        // The folder isn't yet in `impl`, so the error path has to remove it here.
        if (folder) {
            std::error_code ec;
            std::filesystem::remove_all(*folder, ec);
        }
        return base::fail("The notification-area icon can't be made.");
    }
    if (folder) impl->picture_folder = *folder;
    // Title and menu come before the active status, so the icon doesn't appear without them.
    app_indicator_set_title(impl->indicator, std::string(tooltip).c_str());
    app_indicator_set_menu(impl->indicator, GTK_MENU(menu.gtk_menu()));
    app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
    // The constructor is private, out of reach of std::make_unique.
    return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(impl)));
}

// None is stored as an empty label and title() reads an empty label as none, so setting "" also
// comes back as none.
void TrayIcon::set_title(const std::optional<std::string>& title) {
    app_indicator_set_label(impl_->indicator, title ? title->c_str() : "", "");
}

void TrayIcon::set_tooltip(std::string_view tooltip) {
    app_indicator_set_title(impl_->indicator, std::string(tooltip).c_str());
}

std::optional<std::string> TrayIcon::title() const {
    const char* label = app_indicator_get_label(impl_->indicator);
    if (!label || !*label) return std::nullopt;
    return std::string(label);
}

std::string TrayIcon::tooltip() const {
    const char* title = app_indicator_get_title(impl_->indicator);
    return title ? title : "";
}

bool TrayIcon::has_picture() const { return !impl_->picture_folder.empty(); }

}  // namespace platform
