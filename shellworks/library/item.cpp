/*
 * Turns the library's enums into words and labels, creates new items and converts items to and
 * from their file text. The lower-case words come from the json::Enum tables in the header, which
 * the JSON text uses too, while the labels are spelled out here for display. Reading and writing
 * both go through the header's field table, so a new key is added there and not here.
 */
#include "shellworks/library/item.hpp"

#include <chrono>

#include "base/unicode.hpp"
#include "shellworks/library/store.hpp"

namespace shellworks::library {

std::string_view status_word(MediaStatus status) { return base::json::variant_name(status); }
std::string_view kind_word(MediaKind kind) { return base::json::variant_name(kind); }
std::string_view role_word(FileRole role) { return base::json::variant_name(role); }

std::string_view status_label(MediaStatus status) {
    switch (status) {
        case MediaStatus::Planned: return "Planned";
        case MediaStatus::Recording: return "Recording";
        case MediaStatus::Polishing: return "Polishing";
        case MediaStatus::Ready: return "Ready";
        case MediaStatus::Queued: return "Queued";
        case MediaStatus::Posted: return "Posted";
        case MediaStatus::Published: return "Published";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer; the
    // caller then gets an empty view. The other label functions end the same way.
    return {};
}

std::string_view kind_label(MediaKind kind) {
    switch (kind) {
        case MediaKind::Video: return "Video";
        case MediaKind::Audio: return "Audio";
        case MediaKind::Image: return "Image";
        case MediaKind::Blog: return "Blog post";
        case MediaKind::Social: return "Social post";
    }
    return {};
}

std::string_view kind_name(MediaKind kind) {
    switch (kind) {
        case MediaKind::Video: return "Video";
        case MediaKind::Audio: return "Audio";
        case MediaKind::Image: return "Image";
        case MediaKind::Blog: return "Blog";
        case MediaKind::Social: return "Social";
    }
    return {};
}

std::string_view role_label(FileRole role) {
    switch (role) {
        case FileRole::Source: return "Recording";
        case FileRole::Video: return "Video";
        case FileRole::Clip: return "Clip";
        case FileRole::Audio: return "Audio";
        case FileRole::Thumbnail: return "Thumbnail";
        case FileRole::Image: return "Picture";
        case FileRole::Captions: return "Captions";
        case FileRole::Text: return "Text";
        case FileRole::Other: return "File";
    }
    return {};
}

bool is_post(MediaKind kind) { return kind == MediaKind::Blog || kind == MediaKind::Social; }

uint64_t now_seconds() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // The count is signed and negative before 1970; cast directly, -1 would become a huge unsigned
    // time.
    return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

Item new_item(std::string id, std::string app, MediaKind kind, std::string title, MediaStatus status) {
    Item item;
    item.id = std::move(id);
    item.app = std::move(app);
    item.kind = kind;
    item.title = std::move(title);
    item.status = status;
    item.date = today_text();
    item.updated = now_seconds();
    return item;
}

// Only a social post looks at its network. A network without a spelling here is shown as stored,
// so "mastodon" stays "mastodon", and a missing one falls back to the general label.
std::string item_kind_label(const Item& item) {
    if (item.kind != MediaKind::Social) return std::string(kind_label(item.kind));
    if (!item.network) return "Social post";
    const std::string& n = *item.network;
    if (n == "x") return "X";
    if (n == "tiktok") return "TikTok";
    if (n == "linkedin") return "LinkedIn";
    if (n == "instagram") return "Instagram";
    return n;
}

base::Result<std::string> item_to_json(const Item& item) {
    // A path can hold arbitrary bytes on POSIX systems, but JSON text must be Unicode, so each
    // path is checked before any text is built.
    for (const File& file : item.files)
        if (!base::is_valid_utf8(file.path.native())) return base::fail("path contains invalid UTF-8 characters");
    return base::json::to_json(item);
}

base::Result<Item> parse_item(std::string_view text) { return base::json::from_json<Item>(text); }

}  // namespace shellworks::library
