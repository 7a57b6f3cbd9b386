#include "app/store/take_files.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "app/store/path_text.hpp"
#include "base/file.hpp"
#include "base/unicode.hpp"

namespace fs = std::filesystem;

namespace vesperlark::store {
namespace {

bool is_replaced(char32_t c) {
    switch (c) {
        case U'/': case U'\\': case U':': case U'*': case U'?': case U'"': case U'<': case U'>': case U'|': return true;
        default: return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    }
}

}  // namespace

void sanitize_file_name(std::string_view text, std::string& output) {
    for (char32_t c : base::decode_utf8(text)) {
        if (is_replaced(c)) output += '-';
        else base::append_utf8(output, c);
    }
}

std::optional<std::string> clean_export_name(std::string_view typed, bool gif) {
    std::string_view name = base::trim(typed);
    std::string_view suffix = gif ? ".gif" : ".mp4";
    if (name.ends_with(suffix)) name.remove_suffix(suffix.size());
    std::string cleaned;
    sanitize_file_name(name, cleaned);
    while (!cleaned.empty() && (cleaned.back() == '.' || cleaned.back() == ' ')) cleaned.pop_back();
    std::string result(base::trim(cleaned));
    if (result.empty()) return std::nullopt;
    return result;
}

fs::path export_path(const fs::path& folder, std::string_view name, bool gif) {
    return folder / fmt::format("{}.{}", name, gif ? "gif" : "mp4");
}

bool is_take_export(std::string_view take_name, const fs::path& path) {
    auto name = final_name(path);
    if (!name) return false;
    auto extension = extension_of(*name);
    if (!extension || !base::is_valid_utf8(*extension) || (*extension != "mp4" && *extension != "gif")) return false;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    std::string stem = base::sanitize_utf8(stem_of(*name));
    if (stem == take_name) return true;
    return stem.size() > take_name.size() && stem.starts_with(take_name) && stem[take_name.size()] == ' ';
}

std::vector<fs::path> list_take_exports(const fs::path& take_folder) {
    std::vector<fs::path> exports;
    auto raw_name = final_name(take_folder);
    if (!raw_name) return exports;
    std::string name = base::sanitize_utf8(*raw_name);
    auto parent_folder = parent_of(take_folder);
    if (!parent_folder) return exports;
    const fs::path& parent = *parent_folder;
    std::error_code ec;
    fs::directory_iterator listing(parent, ec);
    if (ec) return exports;
    for (fs::directory_iterator end; listing != end; listing.increment(ec)) {
        if (ec) break;
        fs::path path = parent / listing->path().filename();
        if (is_take_export(name, path)) exports.push_back(std::move(path));
    }
    // All share one parent, so their byte order is that of their names.
    std::sort(exports.begin(), exports.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    return exports;
}

base::Result<std::string> copy_into_take(const fs::path& take_folder, const fs::path& source, std::string_view prefix) {
    std::string extension = "bin";
    if (auto name = final_name(source)) {
        if (auto ext = extension_of(*name); ext && base::is_valid_utf8(*ext)) {
            extension = *ext;
            for (char& c : extension)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
    }
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    uint64_t ms = since_epoch.count() < 0
                      ? 0
                      : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
    std::string file_name = fmt::format("{}-{}.{}", prefix, ms, extension);
    TRYV(base::copy_file(source, take_folder / file_name));
    return file_name;
}

std::string background_css(const core::Background& background, const std::optional<std::string>& url) {
    switch (background.kind) {
        case core::Background::Kind::Color: return background.first;
        case core::Background::Kind::Gradient:
            return fmt::format("linear-gradient(to bottom, {}, {})", background.first, background.second);
        case core::Background::Kind::Image:
            if (url) return fmt::format("url(\"{}\") center / cover no-repeat, #18181b", *url);
            return "#18181b";
    }
    return "#18181b";
}

}  // namespace vesperlark::store
