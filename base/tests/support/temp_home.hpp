#pragma once
// A home of the test's own: a fresh temporary folder that HOME and the XDG folders point into,
// so that nothing the machine's user keeps (settings, data, credentials, installed tools) takes
// part in a test, and nothing a test writes stays behind. Every variable it changes is given
// back as it was at the end, and the folder is removed.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace base::testing {

// Environment variables changed for one test; each is given back as it was before its first
// change when this ends.
class Environment {
public:
    Environment() = default;
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    ~Environment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
    }

    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }

private:
    void remember(const std::string& name) {
        for (const auto& [known, value] : saved_)
            if (known == name) return;
        const char* value = std::getenv(name.c_str());
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// What differs between the homes tests want. A folder is named relative to the home's root
// ("" is the root itself); a variable given no folder is left as it was.
struct TempHomeOptions {
    std::string tag = "home";                                // in the temporary folder's name
    std::optional<std::string> home = "home";                // HOME
    std::optional<std::string> data = "data";                // XDG_DATA_HOME
    std::optional<std::string> config = "config";            // XDG_CONFIG_HOME
    std::vector<std::pair<std::string, std::string>> paths;  // more variables naming a path inside (not made)
    std::vector<std::string> unset;                          // variables taken away, such as a credential
};

class TempHome {
public:
    explicit TempHome(const TempHomeOptions& options = {}) {
        std::string pattern = (std::filesystem::temp_directory_path() / ("vesperlark-" + options.tag + "-XXXXXX")).string();
        // Named without links, as the programs under test see it.
        if (::mkdtemp(pattern.data())) root = std::filesystem::weakly_canonical(pattern);
        point(home, "HOME", options.home);
        point(data, "XDG_DATA_HOME", options.data);
        point(config, "XDG_CONFIG_HOME", options.config);
        for (const auto& [name, inside] : options.paths) set(name, (root / inside).string());
        for (const std::string& name : options.unset) unset(name);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    ~TempHome() {
        if (root.empty()) return;
        // A test may have taken its own rights away somewhere inside, to see a failure.
        std::error_code ec;
        std::filesystem::permissions(root, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        if (std::filesystem::remove_all(root, ec) != static_cast<std::uintmax_t>(-1)) return;
        for (auto it = std::filesystem::recursive_directory_iterator(
                 root, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
        }
        std::filesystem::remove_all(root, ec);
    }

    // The folder, and the folders HOME and the XDG variables name (empty for those left alone).
    std::filesystem::path root, home, data, config;

    // A further change for this test, given back at the end like the others.
    void set(const std::string& name, const std::string& value) { environment_.set(name, value); }
    void unset(const std::string& name) { environment_.unset(name); }

private:
    void point(std::filesystem::path& to, const char* variable, const std::optional<std::string>& inside) {
        if (!inside) return;
        to = inside->empty() ? root : root / *inside;
        std::error_code ec;
        std::filesystem::create_directories(to, ec);
        set(variable, to.string());
    }

    Environment environment_;
};

}  // namespace base::testing
