#pragma once
// The shared library's item record and its file text. Every application of the kit reads and
// writes these files directly, so the text is fixed key by key: the field table below is the
// one place that decides the order of the keys and what is left out.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_record.hpp"
#include "base/result.hpp"

namespace shellworks::library {

// In order of progress: a status is past another when it comes later.
enum class MediaStatus { Planned, Recording, Polishing, Ready, Queued, Posted, Published };
enum class MediaKind { Video, Audio, Image, Blog, Social };
enum class FileRole { Source, Video, Clip, Audio, Thumbnail, Image, Captions, Text, Other };

inline constexpr std::array<MediaStatus, 7> all_statuses{
    MediaStatus::Planned, MediaStatus::Recording, MediaStatus::Polishing, MediaStatus::Ready,
    MediaStatus::Queued,  MediaStatus::Posted,    MediaStatus::Published};
inline constexpr std::array<MediaKind, 5> all_kinds{MediaKind::Video, MediaKind::Audio, MediaKind::Image,
                                                    MediaKind::Blog, MediaKind::Social};

// The lower-case word of files, tool arguments and answers ("planned", "video", "captions").
std::string_view status_word(MediaStatus status);
std::string_view kind_word(MediaKind kind);
std::string_view role_word(FileRole role);

// What the views show ("Planned"; "Blog post"; "Picture").
std::string_view status_label(MediaStatus status);
std::string_view kind_label(MediaKind kind);
std::string_view role_label(FileRole role);
// The kind's capitalised name, the value of the views' kind options ("Blog").
std::string_view kind_name(MediaKind kind);

// Blog and social items are posts; their status and date belong to the publishing application.
bool is_post(MediaKind kind);

struct File {
    std::filesystem::path path;
    FileRole role = FileRole::Other;
    bool operator==(const File&) const = default;
};

struct Link {
    std::string app;
    std::string label;
    std::string target;
    bool operator==(const Link&) const = default;
};

struct Item {
    std::string id;
    std::string app;
    MediaKind kind = MediaKind::Video;
    std::string title;
    MediaStatus status = MediaStatus::Planned;
    bool manual = false;
    // The status its application gave it when it last saved it (the key `auto`).
    std::optional<MediaStatus> auto_status;
    std::optional<std::string> network;
    std::vector<File> files;
    std::vector<std::string> tags;
    std::vector<Link> links;
    std::string date;
    std::string open;
    std::string notes;
    std::optional<std::string> url;
    uint64_t updated = 0;
    bool operator==(const Item&) const = default;
};

// The current time in whole seconds since the Unix epoch; 0 when the clock reads earlier.
uint64_t now_seconds();

// A new item with the five values and everything else at its start: dated today, updated now.
Item new_item(std::string id, std::string app, MediaKind kind, std::string title, MediaStatus status);

// The kind as the views show one item: a social post by its network.
std::string item_kind_label(const Item& item);

// The item's file text: indented by two spaces, no line break at the end. Fails, before
// anything is written anywhere, when a file's path is no UTF-8 text.
base::Result<std::string> item_to_json(const Item& item);

// Item text back into an item; a refusal names the fault and its place in the text.
base::Result<Item> parse_item(std::string_view text);

}  // namespace shellworks::library

template <>
struct base::json::Enum<shellworks::library::MediaStatus> {
    using S = shellworks::library::MediaStatus;
    static constexpr std::string_view name = "enum MediaStatus";
    static constexpr std::array<std::pair<std::string_view, S>, 7> variants{{{"planned", S::Planned},
                                                                              {"recording", S::Recording},
                                                                              {"polishing", S::Polishing},
                                                                              {"ready", S::Ready},
                                                                              {"queued", S::Queued},
                                                                              {"posted", S::Posted},
                                                                              {"published", S::Published}}};
};

template <>
struct base::json::Enum<shellworks::library::MediaKind> {
    using K = shellworks::library::MediaKind;
    static constexpr std::string_view name = "enum MediaKind";
    static constexpr std::array<std::pair<std::string_view, K>, 5> variants{
        {{"video", K::Video}, {"audio", K::Audio}, {"image", K::Image}, {"blog", K::Blog}, {"social", K::Social}}};
};

template <>
struct base::json::Enum<shellworks::library::FileRole> {
    using R = shellworks::library::FileRole;
    static constexpr std::string_view name = "enum FileRole";
    static constexpr std::array<std::pair<std::string_view, R>, 9> variants{{{"source", R::Source},
                                                                              {"video", R::Video},
                                                                              {"clip", R::Clip},
                                                                              {"audio", R::Audio},
                                                                              {"thumbnail", R::Thumbnail},
                                                                              {"image", R::Image},
                                                                              {"captions", R::Captions},
                                                                              {"text", R::Text},
                                                                              {"other", R::Other}}};
};

template <>
struct base::json::Record<shellworks::library::File> {
    using F = shellworks::library::File;
    static constexpr std::string_view name = "struct File";
    static const auto& fields() {
        static const auto table = std::make_tuple(required("path", &F::path), required("role", &F::role));
        return table;
    }
};

template <>
struct base::json::Record<shellworks::library::Link> {
    using L = shellworks::library::Link;
    static constexpr std::string_view name = "struct Link";
    static const auto& fields() {
        static const auto table = std::make_tuple(required("app", &L::app), required("label", &L::label),
                                                  required("target", &L::target));
        return table;
    }
};

template <>
struct base::json::Record<shellworks::library::Item> {
    using I = shellworks::library::Item;
    static constexpr std::string_view name = "struct Item";
    static const auto& fields() {
        // Absent optional values are left out; `files` and `updated` are always written.
        static const auto table = std::make_tuple(
            required("id", &I::id), required("app", &I::app), required("kind", &I::kind),
            required("title", &I::title), required("status", &I::status),
            optional("manual", &I::manual, &default_of<bool>, &omit_false), optional("auto", &I::auto_status),
            optional("network", &I::network), optional("files", &I::files),
            optional("tags", &I::tags, &default_of<std::vector<std::string>>, &omit_empty<std::vector<std::string>>),
            optional("links", &I::links, &default_of<std::vector<shellworks::library::Link>>,
                     &omit_empty<std::vector<shellworks::library::Link>>),
            required("date", &I::date),
            optional("open", &I::open, &default_of<std::string>, &omit_empty<std::string>),
            optional("notes", &I::notes, &default_of<std::string>, &omit_empty<std::string>),
            optional("url", &I::url), optional("updated", &I::updated));
        return table;
    }
};
