#pragma once
// What the local stand-ins of remote services share: a test certificate authority and a
// server certificate it signed for 127.0.0.1, made with openssl, and a Python server process
// that prints its loopback port on its first line and is stopped with the test.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.hpp"

namespace base::testing {

// Writes ca.pem (the authority a client is told to trust), server.pem and server.key into
// `folder`; `authority` is the authority's common name.
inline void make_test_certificates(const std::filesystem::path& folder, std::string_view authority) {
    auto at = [&](const char* name) { return (folder / name).string(); };
    auto openssl = [](std::vector<std::string> arguments) {
        auto r = base::run({.program = "openssl", .arguments = std::move(arguments)});
        ASSERT_TRUE(r.has_value()) << r.error().message;
        ASSERT_TRUE(r->status.success()) << "openssl: " << r->errors;
    };
    std::ofstream(folder / "server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                            "basicConstraints=CA:FALSE\n"
                                            "keyUsage=digitalSignature,keyEncipherment\n"
                                            "extendedKeyUsage=serverAuth\n";
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             at("ca.key"), "-out", at("ca.pem"), "-days", "2", "-subj", "/CN=" + std::string(authority), "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", at("server.key"),
             "-out", at("server.csr"), "-subj", "/CN=127.0.0.1"});
    openssl({"x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"), "-CAcreateserial",
             "-out", at("server.pem"), "-days", "2", "-extfile", at("server.ext")});
}

// A stand-in server: `python3 SCRIPT ARGUMENTS...`, which prints its port on its first line
// of standard output. Ended with SIGTERM when this goes.
class StandInProcess {
public:
    StandInProcess() = default;
    ~StandInProcess() { stop(); }
    StandInProcess(const StandInProcess&) = delete;
    StandInProcess& operator=(const StandInProcess&) = delete;

    void start(const std::string& script, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), script);
        auto spawned = base::Process::spawn({.program = "/usr/bin/python3",
                                             .arguments = std::move(arguments),
                                             .output = base::Stdio::Pipe,
                                             .errors = base::Stdio::Inherit});
        ASSERT_TRUE(spawned.has_value()) << spawned.error().message;
        server_ = std::move(*spawned);
        std::string line;
        char c;
        while (::read(server_.output_fd(), &c, 1) == 1 && c != '\n') line += c;
        ASSERT_FALSE(line.empty()) << "the stand-in did not start";
        port_ = std::stoi(line);
    }

    void stop() {
        if (server_.pid() > 0) {
            server_.kill(SIGTERM);
            (void)server_.wait();
        }
    }

    // 0 until the server has said its port.
    int port() const { return port_; }

private:
    base::Process server_;
    int port_ = 0;
};

}  // namespace base::testing
