#pragma once
// A loopback host for browser tests: serves the page over HTTP on 127.0.0.1 (a random port and
// a random token in every path) and carries the runtime's messages over one WebSocket, so that
// headless Chromium driven by Playwright shows and works the same component tree as the window.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "ui/responder.hpp"
#include "ui/runtime.hpp"

namespace ui {

struct WsHostOptions {
    std::string title;
    // The file chooser the page's file inputs open: in tests, a scripted one.
    std::function<void(const FileRequest&, std::function<void(std::vector<std::string>)>)> choose_files;
    // The files a drop on the page carries.
    std::function<std::vector<std::string>()> take_dropped_files;
    // Answers the page's "/media/…" requests, as the window's media responder does (each on a
    // thread of its own); none: not found.
    Responder media;
    // Origins the page may load media from besides its own, e.g. "http://127.0.0.1:PORT".
    std::vector<std::string> media_origins;
};

class WsHost {
public:
    explicit WsHost(WsHostOptions options);
    ~WsHost();
    WsHost(const WsHost&) = delete;
    WsHost& operator=(const WsHost&) = delete;

    // Starts listening; gives the page's address.
    base::Result<std::string> start();
    Runtime& runtime() { return *runtime_; }
    void mount(Element root) { runtime_->mount(std::move(root)); }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<Runtime> runtime_;
};

}  // namespace ui
