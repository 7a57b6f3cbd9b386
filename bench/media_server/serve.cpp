// Serves one file through the kit's media server and prints its URL; serves until standard
// input ends.
#include <unistd.h>

#include <cstdio>

#include "shellworks/media_server.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: media_server_serve FILE\n");
        return 2;
    }
    auto url = shellworks::media_server_url(argv[1]);
    if (!url) {
        std::fprintf(stderr, "the media server could not start\n");
        return 1;
    }
    std::printf("%s\n", url->c_str());
    std::fflush(stdout);
    char buf[256];
    while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    return 0;
}
