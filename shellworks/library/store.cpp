/*
 * Keeps items as JSON files, one per id, and lists them through a cache of parsed items for each
 * folder. list_folder holds cache_mutex, compares each file's stamp with the cached one and parses
 * again only what may have changed; reads of a single item go to the file directly. Writers take
 * detail::lock_folder, which keeps out other threads and, where a lock file can be used, other
 * processes. They don't tell the cache: the next listing notices a write by the file's stamp. Path
 * comparison and day texts for the rest of the library are here too.
 */
#include "shellworks/library/store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/file.hpp"
#include "platform/known_folders.hpp"
#include "shellworks/library/folder_lock.hpp"

namespace shellworks::library {
namespace fs = std::filesystem;

namespace {

base::Error os_error(int code) { return base::Error::plain(base::os_error_text(code)); }

TimePoint time_of(const struct timespec& ts) {
    auto since = std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(since));
}

// Closes a directory stream on every path out.
struct Dir {
    // Null when the folder couldn't be opened; users must check it before they read.
    DIR* d = nullptr;
    explicit Dir(const fs::path& folder) : d(::opendir(folder.c_str())) {}
    ~Dir() {
        if (d) ::closedir(d);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
};

// True for "." and ".." alone; ".a" and "..." are ordinary entries.
bool is_dot_entry(const char* name) { return name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2])); }

// The parts that path comparison looks at.
struct Components {
    char drive = 0;  // lower-case drive letter, or 0
    bool rooted = false;
    std::vector<std::string_view> names;
    // Compares in the order of the members: drive, then rooted, then the names one by one. A
    // relative path therefore sorts before a rooted one on the same drive.
    auto operator<=>(const Components&) const = default;
};

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Splits a path at slashes of either kind, dropping empty and "." parts but keeping "..":
// "C:\a//./b/" gives drive 'c', rooted, and the names "a" and "b". The names are views into the
// text, which must outlive the result.
Components components_of(std::string_view text) {
    Components out;
    size_t i = 0;
    if (text.size() >= 2 && text[1] == ':' &&
        ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) {
        // Setting this bit lower-cases an ASCII letter: 'C' is 0x43 and becomes 0x63, while 'c'
        // stays.
        out.drive = static_cast<char>(text[0] | 0x20);
        i = 2;
    }
    if (i < text.size() && is_separator(text[i])) out.rooted = true;
    while (i < text.size()) {
        while (i < text.size() && is_separator(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !is_separator(text[i])) ++i;
        std::string_view name = text.substr(start, i - start);
        if (!name.empty() && name != ".") out.names.push_back(name);
    }
    return out;
}

}  // namespace

std::optional<fs::path> library_root() {
    // The variable comes before the data folder and is looked up at every call, so a change to it
    // takes effect at once.
    if (const char* value = std::getenv("QUORVANE_LIBRARY")) return fs::path(value);
    auto data = platform::local_data_folder();
    if (!data) return std::nullopt;
    return *data / "quorvane" / "library";
}

// FNV-1a: xor first, then multiply, with overflow wrapping around. The bytes are taken as
// unsigned, so those above 0x7f don't spread their sign over the hash. Item files are named by
// this value; with any change to it, the items already stored would no longer be found by id.
uint64_t fnv1a_64(std::string_view bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Padded to sixteen hex digits, so an id of any length or with slashes in it still gives a plain
// file name of fixed length.
std::string item_file_name(std::string_view id) { return fmt::format("{:016x}.json", fnv1a_64(id)); }

fs::path item_file_path(const fs::path& folder, std::string_view id) { return folder / item_file_name(id); }

namespace {

// Only a regular file of an item's size is read: anyone may leave a FIFO or a link to a
// device in the shared folder, and the listing runs on the window's UI thread. A file over the
// bound says so in the same words wherever it is met.
base::Result<std::string> read_item_text(const fs::path& path) {
    auto text = base::read_regular_file(path, item_file_limit);
    // Other errors pass unchanged, since callers compare them with the system's texts. The
    // too-large sentence is recognised elsewhere by its beginning, "The item file", so the two
    // must change together.
    if (!text && text.error().message == base::os_error_text(EFBIG))
        return base::fail(item_file_too_large(path.filename().string()));
    return text;
}

// What the listing knew of one entry when it last read it: a rewrite replaces the file by a
// rename, so any change shows in its inode, size or times.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime_ns = 0;
    // Also moves when a program sets the modification time back by hand.
    int64_t ctime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const struct stat& st) {
    // Both times become whole nanoseconds: 2 seconds and 5 nanoseconds give 2000000005.
    return {st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

struct CachedFile {
    FileStamp stamp;
    // The clock just before the file was read, to be compared with the file's times.
    int64_t read_at_ns = 0;
    std::shared_ptr<const Item> item;  // none: the file holds no item
    // Set while a listing meets the file; entries left unset are dropped at its end.
    bool seen = false;

    // File times move in coarse steps: a file written over in place at the same length in the
    // step in which it was read would keep its stamp, so a stamp that new proves nothing yet.
    bool still(const FileStamp& now) const {
        // 50 ms. A file changed at 1000 ms and read at 1030 ms fails, as 1050 isn't below 1030,
        // and is read again next time; read at 1060 ms, it is trusted while its stamp stays equal.
        constexpr int64_t step = 50'000'000;
        return stamp == now && now.mtime_ns + step < read_at_ns && now.ctime_ns + step < read_at_ns;
    }
};

// The wall clock, because the result is compared with file times; a clock that counts from the
// system's start wouldn't fit.
int64_t now_ns() {
    struct timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The parsed items of one folder by file name, and its last listing in the listing's order.
struct FolderCache {
    std::unordered_map<std::string, CachedFile> files;
    // Never null: it starts as an empty list, so callers can use it without a check.
    std::shared_ptr<const ItemList::Shared> sorted = std::make_shared<const ItemList::Shared>();
    std::vector<std::string> unreadable;
};

// Guards the map and everything in it. A listing holds it from start to end, file reads included,
// so listings run one after another.
std::mutex cache_mutex;
std::unordered_map<std::string, FolderCache>& folder_caches() {
    // Never destroyed: a job on the blocking pool may still list the folder as the program exits.
    static auto* caches = new std::unordered_map<std::string, FolderCache>();
    return *caches;
}

}  // namespace

std::string item_file_too_large(std::string_view file_name) {
    return fmt::format("The item file {} is larger than 16 MiB, so it can't be read.", file_name);
}

// Every failure gives nothing here, whether the file is missing, too large or holds no item;
// load_item keeps the reason.
std::optional<Item> read_item_file(const fs::path& path) {
    auto text = read_item_text(path);
    if (!text) return std::nullopt;
    auto item = parse_item(*text);
    if (!item) return std::nullopt;
    return std::move(*item);
}

std::optional<Item> get_item(std::string_view id) {
    auto root = library_root();
    if (!root) return std::nullopt;
    return read_item_file(item_file_path(*root, id));
}

// Takes no lock: a caller that means to write the item back must hold the folder lock from before
// this read.
base::Result<Item> load_item(const fs::path& folder, std::string_view id) {
    auto text = TRY(read_item_text(item_file_path(folder, id)));
    return parse_item(text);
}

// Replaces the stored item without merging; save_item is the one that merges.
base::Result<void> write_item_file(const fs::path& folder, const Item& item) {
    auto lock = TRY(detail::lock_folder(folder, true));
    return detail::write_item_locked(folder, item);
}

namespace {

// The folder's items, read again where their files changed; the same list as the last time
// while none did.
std::shared_ptr<const ItemList::Shared> list_folder(const fs::path& folder, std::vector<std::string>& unreadable) {
    std::lock_guard guard(cache_mutex);
    FolderCache& cache = folder_caches()[folder.native()];
    Dir dir(folder);
    // A folder that can't be opened counts as empty, and what was cached for it is forgotten.
    if (!dir.d) {
        cache = FolderCache{};
        return cache.sorted;
    }
    int fd = ::dirfd(dir.d);
    for (auto& [name, file] : cache.files) file.seen = false;
    bool changed = false;
    // Pointers to the map's keys stay valid when later entries make it grow, and the entries
    // erased below are never among them.
    std::vector<const std::string*> order;  // names of the items, as the listing gives them
    while (struct dirent* entry = ::readdir(dir.d)) {
        if (is_dot_entry(entry->d_name)) continue;
        // Exactly ".json": temporary files, other extensions and "A.JSON" are no items.
        std::string_view name = entry->d_name;
        // The length is tested first because substr would get a wrapped-around start for a shorter
        // name.
        if (name.size() < 5 || name.substr(name.size() - 5) != ".json" || name == ".json") continue;
        // Links followed, as the read follows them; a FIFO or a folder is no item and isn't opened.
        struct stat st{};
        if (::fstatat(fd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        // Reported without being read. The entry isn't marked as seen, so an item cached from a
        // smaller version of the file is dropped below.
        if (static_cast<uint64_t>(st.st_size) > item_file_limit) {
            unreadable.push_back(item_file_too_large(name));
            continue;
        }
        FileStamp stamp = stamp_of(st);
        auto [it, fresh] = cache.files.try_emplace(std::string(name));
        CachedFile& file = it->second;
        if (fresh || !file.still(stamp)) {
            file.stamp = stamp;
            // Taken before the read, so a write that happens during it gets a time too close to
            // this one, and still() has the file read again.
            file.read_at_ns = now_ns();
            // Cleared first, so a file that can no longer be read or parsed doesn't go on showing
            // its old item. The empty entry is kept, which saves parsing the file again while it
            // stays the same.
            file.item = nullptr;
            if (auto text = read_item_text(folder / it->first)) {
                if (auto item = parse_item(*text)) file.item = std::make_shared<const Item>(std::move(*item));
            } else if (text.error().message.starts_with("The item file")) {
                // Reached when the file grew past the limit after its size was looked up.
                unreadable.push_back(text.error().message);
            }
            changed = true;
        }
        file.seen = true;
        if (file.item) order.push_back(&it->first);
    }
    size_t before = cache.files.size();
    // Removes files that are gone, no longer regular or now too large.
    std::erase_if(cache.files, [](const auto& entry) { return !entry.second.seen; });
    if (cache.files.size() != before) changed = true;
    // Without a change the very same list is handed out again, which lets the comparison of two
    // ItemLists end at its first test.
    if (changed || order.size() != cache.sorted->size()) {
        ItemList::Shared items;
        items.reserve(order.size());
        for (const std::string* name : order) items.push_back(cache.files.at(*name).item);
        // Latest date first, then latest update; items equal in both keep the order the directory
        // gave.
        std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
            if (a->date != b->date) return a->date > b->date;
            return a->updated > b->updated;
        });
        cache.sorted = std::make_shared<const ItemList::Shared>(std::move(items));
    }
    // Kept for unreadable_item_files, which doesn't list the folder itself.
    cache.unreadable = unreadable;
    return cache.sorted;
}

}  // namespace

ItemList::ItemList(std::vector<Item> items) {
    Shared shared;
    shared.reserve(items.size());
    for (Item& item : items) shared.push_back(std::make_shared<const Item>(std::move(item)));
    items_ = std::make_shared<const Shared>(std::move(shared));
}

std::vector<Item> ItemList::to_vector() const { return std::vector<Item>(begin(), end()); }

// Goes from cheap to dear: the same list, the sizes, then pair by pair the same object before
// equal values. A new listing shares the items of unchanged files, so few need a full comparison.
bool operator==(const ItemList& a, const ItemList& b) {
    if (a.items_ == b.items_) return true;
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a.shared(i) != b.shared(i) && a[i] != b[i]) return false;
    return true;
}

LibraryListing library_listing(const fs::path& folder) {
    LibraryListing out;
    // Copies the items out, so the caller may change them without touching the cache.
    out.items = ItemList(list_folder(folder, out.unreadable)).to_vector();
    return out;
}

std::vector<Item> library_list_items(const fs::path& folder) { return library_listing(folder).items; }

std::vector<Item> list_all_items() {
    auto root = library_root();
    if (!root) return {};
    return library_list_items(*root);
}

// Shares the cached items instead of copying them. The sentences about unreadable files are
// dropped here but stay in the cache.
ItemList library_items() {
    auto root = library_root();
    if (!root) return ItemList(std::make_shared<const ItemList::Shared>());
    std::vector<std::string> unreadable;
    return ItemList(list_folder(*root, unreadable));
}

// Gives what the last listing of the folder found, and nothing if none was made yet.
std::vector<std::string> unreadable_item_files() {
    auto root = library_root();
    if (!root) return {};
    std::lock_guard guard(cache_mutex);
    auto& caches = folder_caches();
    auto it = caches.find(root->native());
    return it == caches.end() ? std::vector<std::string>() : it->second.unreadable;
}

base::Result<std::optional<Item>> find_item(std::string_view id) {
    auto root = library_root();
    if (!root) return std::optional<Item>();
    auto text = read_item_text(item_file_path(*root, id));
    if (!text) {
        // A file that is too large is told to the caller as an error; a missing one, or one
        // without an item, just counts as not found.
        if (text.error().message.starts_with("The item file")) return std::unexpected(std::move(text).error());
        return std::optional<Item>();
    }
    auto item = parse_item(*text);
    if (!item) return std::optional<Item>();
    return std::optional<Item>(std::move(*item));
}

// A number to compare with an earlier one to see whether the folder changed. It is a sum, so the
// order in which the directory gives its entries doesn't matter, and overflow merely wraps around.
// A missing folder and an empty one both give 0.
uint64_t library_stamp() {
    auto root = library_root();
    if (!root) return 0;
    Dir dir(*root);
    if (!dir.d) return 0;
    int fd = ::dirfd(dir.d);
    uint64_t sum = 0;
    while (struct dirent* entry = ::readdir(dir.d)) {
        if (is_dot_entry(entry->d_name)) continue;
        struct stat st{};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        uint64_t nanos = st.st_mtim.tv_sec < 0 ? 0
                                               : static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull +
                                                     static_cast<uint64_t>(st.st_mtim.tv_nsec);
        // The added 1 makes an entry count even when the xor gives 0. With 8 nanoseconds and a
        // name of 3 bytes, 8 ^ 3 is 11 and the entry adds 12.
        sum += (nanos ^ static_cast<uint64_t>(std::char_traits<char>::length(entry->d_name))) + 1;
    }
    return sum;
}

std::vector<FolderEntry> list_folder_entries(const fs::path& folder) {
    std::vector<FolderEntry> entries;
    Dir dir(folder);
    if (!dir.d) return entries;
    int fd = ::dirfd(dir.d);
    while (struct dirent* entry = ::readdir(dir.d)) {
        if (is_dot_entry(entry->d_name)) continue;
        FolderEntry e{folder / entry->d_name, std::nullopt};
        struct stat st{};
        // An entry whose metadata can't be read stays in the list without a time. For a link this
        // is the time of the link itself, whereas file_modified_time gives its target's.
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) e.modified = time_of(st.st_mtim);
        entries.push_back(std::move(e));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
        if (!paths_equal(a.path, b.path)) return path_less(a.path, b.path);
        return a.modified < b.modified;  // an absent time first
    });
    return entries;
}

std::optional<TimePoint> file_modified_time(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return time_of(st.st_mtim);
}

// The day in the machine's local time zone, so the same moment can give different days on two
// machines; empty when the time can't be converted.
std::string day_text_of(TimePoint time) {
    std::time_t t = std::chrono::system_clock::to_time_t(time);
    struct tm local{};
    if (!::localtime_r(&t, &local)) return {};
    char buf[32];
    size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
    return std::string(buf, n);
}

std::string today_text() { return day_text_of(std::chrono::system_clock::now()); }

bool paths_equal(const fs::path& a, const fs::path& b) {
    return components_of(a.native()) == components_of(b.native());
}

bool path_less(const fs::path& a, const fs::path& b) { return components_of(a.native()) < components_of(b.native()); }

bool same_file_path(const fs::path& a, const fs::path& b) {
    // The spelling is compared first, which also works for files that don't exist. canonical
    // resolves links but needs both files to be there; if either fails, the paths count as
    // different.
    if (paths_equal(a, b)) return true;
    std::error_code ea, eb;
    fs::path ca = fs::canonical(a, ea);
    fs::path cb = fs::canonical(b, eb);
    return !ea && !eb && paths_equal(ca, cb);
}

namespace detail {

FolderLock::FolderLock(FolderLock&& other) noexcept
    : guard_(std::move(other.guard_)), file_(std::exchange(other.file_, std::nullopt)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        // The old file lock is released before the guard is replaced, as that unlocks the old
        // mutex; otherwise another thread could get in while the file was still locked.
        file_.reset();
        guard_ = std::move(other.guard_);
        file_ = std::exchange(other.file_, std::nullopt);
    }
    return *this;
}

// The file lock goes first (a member declared after the guard), then the mutex.
FolderLock::~FolderLock() = default;

// The lock lies beside the folder, not in it: "/a/lib" and "/a/lib/" both give "/a/lib.lock". The
// trailing slash has to go first, as it leaves the path without a file name.
fs::path lock_file_path(const fs::path& folder) {
    fs::path normal = folder.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    std::string name = normal.filename().string();
    if (name.empty() || name == "." || name == "..") {
        // A folder without a name of its own ("/", "", ".."): the lock lives inside it.
        return folder / ".library.lock";
    }
    return normal.parent_path() / (name + ".lock");
}

base::Result<FolderLock> lock_folder(const fs::path& folder, bool create) {
    // One mutex for every folder: a thread that holds a FolderLock must not ask for another, even
    // for a different folder, since it would wait for itself.
    static std::mutex process_lock;
    FolderLock lock;
    lock.guard_ = std::unique_lock(process_lock);
    if (create) {
        std::error_code ec;
        // Comes before the lock file, whose own folder must exist for it to be made.
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(os_error(ec.value()));
    }
    auto file = platform::lock_file(lock_file_path(folder));
    if (!file) {
        const std::string& error = file.error().message;
        // The place for the lock file doesn't exist and wasn't to be created, so there is no
        // stored item to guard; the mutex alone is held.
        if (error == base::os_error_text(ENOENT) && !create) return lock;
        // A folder whose parent we may not write into still works as a library, guarded
        // among our own threads only.
        for (int code : {EACCES, EPERM, EROFS})
            if (error == base::os_error_text(code)) return lock;
        return std::unexpected(std::move(file).error());
    }
    lock.file_ = std::move(*file);
    return lock;
}

base::Result<std::optional<Item>> read_stored_item(const fs::path& folder, std::string_view id) {
    auto text = read_item_text(item_file_path(folder, id));
    if (!text) {
        // Only a missing file means that nothing is stored. Any other error must reach save_item,
        // which would otherwise write over an item it never merged.
        if (text.error().message == base::os_error_text(ENOENT)) return std::optional<Item>();
        return std::unexpected(std::move(text).error());
    }
    auto item = parse_item(*text);
    if (!item) return std::optional<Item>();
    return std::optional<Item>(std::move(*item));
}

// The caller must hold the folder lock. The JSON text is made before any file is touched, so an
// item that can't be written out leaves the stored one as it was.
base::Result<void> write_item_locked(const fs::path& folder, const Item& item) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(os_error(ec.value()));
    std::string text = TRY(item_to_json(item));
    // "<hash>.<process>-<thread>-<count>.tmp": never shared by two writes, and not ".json".
    static std::atomic<uint64_t> counter{0};
    uint64_t hash = fnv1a_64(item.id);
    fs::path temp = folder / fmt::format("{:016x}.{}-{}-{}.tmp", hash, ::getpid(), ::gettid(), counter.fetch_add(1));
    // The temporary file is in the item's own folder, so the rename stays within one file system
    // and readers find the old text or the new, never a part.
    return base::write_file_atomic(item_file_path(folder, item.id), text, temp);
}

base::Result<void> remove_item_locked(const fs::path& folder, std::string_view id) {
    // A file that is already gone counts as removed, so deleting twice succeeds.
    if (::unlink(item_file_path(folder, id).c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error(errno));
    return {};
}

}  // namespace detail
}  // namespace shellworks::library
