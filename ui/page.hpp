#pragma once
// The page every host serves: an empty body, the runtime's interpreter and a transport.

#include <string>
#include <string_view>

namespace ui::page {

enum class Transport { WebKit, WebSocket };

// The interpreter and the transport scripts, as compiled in.
std::string_view runtime_script();
std::string_view transport_script(Transport transport);

// The HTML document: `csp` is its content-security policy, the scripts are "runtime.js" and
// "transport.js" beside the document.
std::string document(std::string_view title, std::string_view csp);

}  // namespace ui::page
