/*
 * Puts together the HTML document that loads the interpreter and the transport, and hands out the
 * text of both scripts, which are defined elsewhere as global string views.
 */
#include "ui/page.hpp"

extern const std::string_view ui_runtime_js;
extern const std::string_view ui_transport_webkit_js;
extern const std::string_view ui_transport_ws_js;

namespace ui::page {
namespace {
// The quote is escaped too, because the policy is placed inside a quoted attribute.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}
}  // namespace

std::string_view runtime_script() { return ui_runtime_js; }

std::string_view transport_script(Transport transport) {
    return transport == Transport::WebKit ? ui_transport_webkit_js : ui_transport_ws_js;
}

std::string document(std::string_view title, std::string_view csp) {
    // Plain script tags run in document order, so runtime.js has finished before transport.js
    // starts.
    return "<!doctype html>\n<html><head><meta charset=\"utf-8\">\n<meta http-equiv=\"Content-Security-Policy\" content=\"" +
           escaped(csp) + "\">\n<title>" + escaped(title) +
           "</title>\n<script src=\"runtime.js\"></script>\n<script src=\"transport.js\"></script>\n</head><body></body></html>\n";
}

}  // namespace ui::page
