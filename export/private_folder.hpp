#pragma once
// A folder of one export's own in the system's temporary folder, made with mkdtemp so that its
// name is unique and only this user can enter it; removed with everything in it when the
// export is done with it.

#include <filesystem>
#include <span>
#include <string_view>

#include "base/result.hpp"

namespace vesperlark::exporting {

class PrivateFolder {
public:
    // A new folder named prefix + this process's id + "-" + six random characters.
    static base::Result<PrivateFolder> create(std::string_view prefix);

    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder& operator=(PrivateFolder&& other) noexcept;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder();

    const std::filesystem::path& path() const { return path_; }
    // Removes the folder now (errors ignored); later calls do nothing.
    void remove();

private:
    explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// Removes the private folders of exports whose process isn't running any more (killed half
// way): those of this user in the temporary folder with one of the given prefixes.
void sweep_private_folders(std::span<const std::string_view> prefixes);

// The prefixes of the folders exports make.
inline constexpr std::string_view private_folder_prefixes[] = {"vesperlark-palette-", "vesperlark-graph-",
                                                               "vesperlark-captions-"};

}  // namespace vesperlark::exporting
