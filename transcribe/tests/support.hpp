#pragma once
// What the transcription tests share: a home of their own (data, configuration and the
// credential), a local HTTPS stand-in of the gateway with a test certificate authority, and
// sound and take fixtures made with espeak-ng, sox and ffmpeg.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/file.hpp"
#include "base/json_value.hpp"
#include "base/process.hpp"
#include "base/tests/support/https_stand_in.hpp"
#include "base/tests/support/temp_home.hpp"
#include "core/settings.hpp"
#include "shellworks/kit_settings.hpp"
#include "transcribe/gateway.hpp"

namespace transcribe_test {
namespace fs = std::filesystem;
namespace json = base::json;

inline fs::path make_temp_dir(const std::string& tag) {
    std::string pattern = (fs::temp_directory_path() / ("vesperlark-" + tag + "-XXXXXX")).string();
    return ::mkdtemp(pattern.data());
}

// Runs a program that must succeed; its standard output.
inline std::string run_ok(const std::string& program, std::vector<std::string> arguments) {
    auto r = base::run({.program = program, .arguments = std::move(arguments)});
    EXPECT_TRUE(r.has_value()) << program << ": " << (r ? "" : r.error().message);
    if (!r) return {};
    EXPECT_TRUE(r->status.success()) << program << ": " << r->errors;
    return r->output;
}

// A home of the test's own: HOME and the XDG folders inside one temporary folder, and no
// credential or Harborline install from outside.
struct Home : base::testing::TempHome {
    Home() : TempHome({.tag = "home", .home = "", .unset = {"ZEPHRA_API_KEY", "ProgramFiles"}}) {}

    void keep_credential(const std::string& text) const {
        fs::create_directories(config / "quorvane");
        ASSERT_TRUE(base::write_file(config / "quorvane" / "zephra-credential", text));
    }
    void choose_region(vesperlark::core::AiRegion region) const {
        vesperlark::core::Settings settings;
        settings.ai_region = region;
        fs::create_directories(data / "Tidy Motion");
        ASSERT_TRUE(base::write_file(data / "Tidy Motion" / "settings.json", vesperlark::core::settings_to_json(settings)));
    }
};

// The gateway: a Python HTTPS server with a certificate of a test authority, answering from
// a plan and recording every request (see data/gateway_stand_in.py).
class GatewayStandIn {
public:
    GatewayStandIn() {
        base::testing::make_test_certificates(root_, "Vesperlark Gateway Test Authority");
        server_.start(std::string(TEST_DATA_DIR) + "/gateway_stand_in.py",
                      {root_.string(), (root_ / "server.pem").string(), (root_ / "server.key").string()});
        point_at(address(), root_ / "ca.pem");
    }
    ~GatewayStandIn() {
        server_.stop();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    std::string address() const { return "https://127.0.0.1:" + std::to_string(server_.port()); }
    // Points the kit's gateway setting, and the roots it is trusted with, elsewhere.
    static void point_at(std::string address, std::optional<fs::path> ca_file = std::nullopt) {
        shellworks::KitSettings settings = shellworks::kit_settings();
        settings.gateway_url = std::move(address);
        settings.gateway_ca_file = std::move(ca_file);
        shellworks::set_kit_settings(std::move(settings));
    }
    int port() const { return server_.port(); }

    // The answers, as JSON text: {"transcriptions": [...], "chat": [...]}.
    void plan(const json::Value& plan) const { ASSERT_TRUE(base::write_file(root_ / "plan.json", json::to_compact(plan))); }
    void release(const std::string& name) const { ASSERT_TRUE(base::write_file(root_ / name, "")); }

    fs::path record_path(const std::string& endpoint, size_t i) const {
        return root_ / "requests" / (endpoint + "-" + std::to_string(i) + ".json");
    }
    fs::path audio(size_t i) const { return root_ / "requests" / ("transcriptions-" + std::to_string(i) + ".mp3"); }

    std::vector<json::Value> requests(const std::string& endpoint) const {
        std::vector<json::Value> all;
        for (size_t i = 0;; ++i) {
            auto text = base::read_file(record_path(endpoint, i));
            if (!text) break;
            all.push_back(json::parse(*text).value());
        }
        return all;
    }

    // Waits (without a time limit of its own: ctest's bounds the test) until request i came.
    void await_request(const std::string& endpoint, size_t i) const {
        while (!fs::exists(record_path(endpoint, i))) ::usleep(10'000);
    }

private:
    fs::path root_ = make_temp_dir("gateway");
    base::testing::StandInProcess server_;
};

inline json::Value parse_or_null(std::string_view text) { return json::parse(text).value_or(json::Value()); }

// One answer of the plan.
inline json::Value answer(int status, json::Value body) {
    json::Value a = json::Value::object();
    a["status"] = status;
    a["json"] = std::move(body);
    return a;
}
inline json::Value text_answer(int status, std::string body) {
    json::Value a = json::Value::object();
    a["status"] = status;
    a["body"] = std::move(body);
    return a;
}
inline json::Value plan_of(json::Array transcriptions, json::Array chat = {}) {
    json::Value p = json::Value::object();
    p["transcriptions"] = std::move(transcriptions);
    p["chat"] = std::move(chat);
    return p;
}

// A verbose transcription answer: words (text, start, end) and segments (text, start, end).
struct Timed {
    std::string text;
    double start;
    double end;
};
inline json::Value verbose_answer(const std::string& language, const std::vector<Timed>& words,
                                  const std::vector<Timed>& segments) {
    json::Value a = json::Value::object();
    a["language"] = language;
    json::Array w, s;
    for (const auto& t : words) {
        json::Value o = json::Value::object();
        o["word"] = t.text, o["start"] = t.start, o["end"] = t.end;
        w.push_back(std::move(o));
    }
    for (const auto& t : segments) {
        json::Value o = json::Value::object();
        o["text"] = t.text, o["start"] = t.start, o["end"] = t.end, o["no_speech_prob"] = 0.01;
        s.push_back(std::move(o));
    }
    a["words"] = std::move(w);
    a["segments"] = std::move(s);
    return a;
}

// Speech made by espeak-ng, as a 16 kHz mono WAV.
inline void speech_wav(const std::string& text, const fs::path& out) {
    fs::path raw = out.string() + ".espeak.wav";
    run_ok("espeak-ng", {"-w", raw.string(), text});
    run_ok("sox", {raw.string(), "-r", "16000", "-c", "1", out.string()});
    fs::remove(raw);
}

// A take folder holding screen.mov: a small black picture and one sound stream per input
// (16 kHz PCM, so that silence stays digital silence), as long as the longest input.
inline void make_take(const fs::path& folder, const std::vector<fs::path>& sounds, double video_seconds = 0) {
    fs::create_directories(folder);
    std::vector<std::string> args = {"-v", "error", "-y", "-f", "lavfi", "-i",
                                     "color=c=black:s=32x32:r=5:d=" + std::to_string(video_seconds > 0 ? video_seconds : 1)};
    for (const auto& s : sounds) args.insert(args.end(), {"-i", s.string()});
    args.insert(args.end(), {"-map", "0:v"});
    for (size_t i = 0; i < sounds.size(); ++i) args.insert(args.end(), {"-map", std::to_string(i + 1) + ":a"});
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "pcm_s16le", "-ar", "16000", "-ac", "1",
                             (folder / "screen.mov").string()});
    run_ok("ffmpeg", args);
}

// 16-bit mono PCM at 16 kHz written as a WAV file by sox from raw samples.
inline void samples_wav(const std::vector<int16_t>& samples, const fs::path& out) {
    fs::path raw = out.string() + ".raw";
    ASSERT_TRUE(base::write_file(raw, std::string_view(reinterpret_cast<const char*>(samples.data()),
                                                       samples.size() * sizeof(int16_t))));
    run_ok("sox", {"-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1", raw.string(), out.string()});
    fs::remove(raw);
}

// ffprobe's description of a file's first stream.
inline json::Value probe_stream(const fs::path& file) {
    std::string out = run_ok("ffprobe", {"-v", "error", "-print_format", "json", "-show_streams", "-show_format",
                                         file.string()});
    return json::parse(out).value_or(json::Value());
}

}  // namespace transcribe_test
