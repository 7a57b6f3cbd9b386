// The program's entry: the single argument `mcp` serves the Model Context Protocol on the
// standard streams without opening a display; any other command line starts the window.

#include <cstdio>
#include <string_view>

#include "app/mcp/server.hpp"
#include "app/shell/kit_http.hpp"
#include "shellworks/app_identity.hpp"
#include "shellworks/library/mcp.hpp"

int main(int argc, char** argv) {
    shellworks::register_app({.id = "vesperlark",
                              .name = "Vesperlark",
                              .version = "0.1.64",
                              .http_call = vesperlark::shell::kit_http_call});
    // The kit serves the shared library's tools after ours and asks them first on every call.
    shellworks::provide_mcp_library(shellworks::library::mcp_library());
    if (argc >= 2 && std::string_view(argv[1]) == "mcp") {
        vesperlark::mcp::run_mcp_server(vesperlark::mcp::mcp_server());
        return 0;
    }
    std::fputs("The Vesperlark window is not built yet: start the program with the single argument mcp.\n", stderr);
    return 1;
}
