// Exports one take and prints how long it took and the peak memory of this process and of the
// largest ffmpeg it ran: export_once <take folder> <output> <size> <fps> <mp4|gif> <off|files|burned>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "export/pipeline.hpp"

namespace ex = vesperlark::exporting;

// Exits with 2 for a wrong argument count or captions word, 1 when the export fails and 0 once the
// figures are printed.
int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: export_once <take folder> <output> <size> <fps> <mp4|gif> <off|files|burned>\n");
        return 2;
    }
    auto captions = ex::parse_captions_mode(argv[6]);
    if (!captions) {
        std::fprintf(stderr, "captions: off, files or burned\n");
        return 2;
    }
    const ex::ExportOptions options{.size = static_cast<uint32_t>(std::stoul(argv[3])),
                                    .fps = static_cast<uint32_t>(std::stoul(argv[4])),
                                    .captions = *captions,
                                    .gif = std::string(argv[5]) == "gif"};
    ex::ExportProgress progress;
    // Nothing here sets this flag; the export takes it as a parameter.
    std::atomic<bool> cancel{false};
    const auto start = std::chrono::steady_clock::now();
    auto exported = ex::export_take_folder(argv[1], argv[2], options, progress, cancel);
    // Taken before the result is checked, so the time covers the export call alone.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!exported) {
        std::fprintf(stderr, "%s\n", exported.error().message.c_str());
        return 1;
    }
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    // Counts only children that have ended and been waited for, so this must follow the export.
    // Their CPU times are summed, but ru_maxrss is that of the largest single child.
    getrusage(RUSAGE_CHILDREN, &children);
    auto cpu = [](const rusage& u) {
        // User and system time together: 1.6 s and 2.7 s give 3 whole seconds plus 1,300,000 µs,
        // so 4.3.
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    // Linux gives ru_maxrss in KiB, hence the division: 204800 prints as 200.0.
    std::printf("seconds=%.2f cpu_seconds=%.1f (ours %.1f, ffmpeg %.1f) frames=%llu self_peak_mb=%.1f "
                "largest_ffmpeg_peak_mb=%.1f\n",
                seconds, cpu(self) + cpu(children), cpu(self), cpu(children),
                static_cast<unsigned long long>(progress.done.load()),
                self.ru_maxrss / 1024.0, children.ru_maxrss / 1024.0);
    return 0;
}
