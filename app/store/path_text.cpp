/*
 * Splits paths as text, without touching the disk. Folder paths are first stripped of endings that
 * don't change what they name, so "a/b", "a/b/" and "a/b/." give the same parent and final name.
 */
#include "app/store/path_text.hpp"

namespace vesperlark::store {

namespace {

// Trailing separators and "." components name the same folder.
std::string without_trailing(const std::filesystem::path& path) {
    std::string s = path.native();
    while (true) {
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        if (s == ".") return {};
        // "a/b/./" loses its slash, then "/.", and the next round returns "a/b". "/." ends up
        // empty, which the callers treat like "/".
        if (s.size() >= 2 && s.ends_with("/.")) {
            s.resize(s.size() - 2);
            continue;
        }
        return s;
    }
}

}  // namespace

std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
    std::string s = without_trailing(path);
    if (s.empty() || s == "/") return std::nullopt;
    size_t slash = s.rfind('/');
    if (slash == std::string::npos) return std::filesystem::path();
    while (slash > 0 && s[slash - 1] == '/') --slash;
    // For "a//b" the slashes are stepped over and "a" is left; "/b" gives "/".
    return std::filesystem::path(slash == 0 ? std::string("/") : s.substr(0, slash));
}

std::optional<std::string> final_name(const std::filesystem::path& path) {
    std::string s = without_trailing(path);
    if (s.empty() || s == "/") return std::nullopt;
    size_t slash = s.rfind('/');
    std::string name = slash == std::string::npos ? s : s.substr(slash + 1);
    if (name.empty() || name == "..") return std::nullopt;
    return name;
}

std::optional<std::string> extension_of(const std::string& name) {
    size_t dot = name.rfind('.');
    // ".recording" has no extension, while "clip." has an empty one.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::string stem_of(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

}  // namespace vesperlark::store
