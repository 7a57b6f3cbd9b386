/*
 * Reads, writes and creates project records. parse and to_json leave the work to the record tables
 * in the header, while Background, whose JSON shape depends on its kind, has its own json_read and
 * json_write here. These two must agree on the shapes, or a saved project would not load back
 * equal.
 */
#include "core/project.hpp"

#include "base/file.hpp"

namespace vesperlark::core {

bool json_read(base::json::Reader& r, Background& out) {
    using base::json::Kind;
    static const std::vector<std::string_view> names{"Color", "Gradient", "Image"};
    if (r.peek() != Kind::Object) return r.invalid_type("enum Background");
    if (!r.begin_object("enum Background")) return false;
    std::string_view key;
    bool done = false;
    if (!r.next_key(key, done)) return false;
    if (done) return r.invalid_length(0, "map with a single key");
    if (key == "Color" || key == "Image") {
        out.kind = key == "Color" ? Background::Kind::Color : Background::Kind::Image;
        // `out` may already hold a gradient, as a default Style does; a bottom colour left behind
        // would make two equal backgrounds compare as different.
        out.second.clear();
        if (!r.read_string(out.first)) return false;
    } else if (key == "Gradient") {
        out.kind = Background::Kind::Gradient;
        if (!r.begin_array("tuple variant Background::Gradient")) return false;
        size_t n = 0;
        while (true) {
            if (!r.next_element(done)) return false;
            if (done) break;
            // Elements past the second are skipped but still counted, so a list of three is
            // refused with its real length, 3.
            bool good = n == 0 ? r.read_string(out.first) : n == 1 ? r.read_string(out.second) : r.skip_value();
            if (!good) return false;
            ++n;
        }
        if (n != 2) return r.invalid_length(n, "tuple variant Background::Gradient");
    } else {
        return r.unknown_variant(std::string(key), names);
    }
    // The object must end after its one key: one holding both "Color" and "Image" is refused here
    // rather than the last key winning.
    if (!r.next_key(key, done)) return false;
    if (!done) return r.fail_at_key("invalid length 2, expected map with a single key");
    return true;
}

void json_write(base::json::Writer& w, const Background& value) {
    w.begin_object();
    switch (value.kind) {
        case Background::Kind::Color: w.key("Color").string(value.first); break;
        case Background::Kind::Gradient:
            w.key("Gradient").begin_array().string(value.first).string(value.second).end_array();
            break;
        case Background::Kind::Image: w.key("Image").string(value.first); break;
    }
    w.end_object();
}

Project Project::create(double duration, uint32_t width, uint32_t height, const EventLog& events) {
    Project p;
    p.duration = duration;
    p.width = width;
    p.height = height;
    // Only the zooms are worked out; the other members keep their defaults, such as speed 1.0 and
    // no blank cutting.
    p.zooms = suggest_zooms(events.clicks, duration, 0.8, 1.5, 1.0, 1.8f);
    return p;
}

base::Result<Project> Project::parse(std::string_view text) { return base::json::from_json<Project>(text); }

base::Result<Project> Project::load(const std::filesystem::path& path) {
    std::string text = TRY(base::read_file(path));
    return parse(text);
}

std::string Project::to_json() const { return base::json::to_json(*this); }

base::Result<void> Project::save(const std::filesystem::path& path) const {
    return base::write_file_atomic(path, to_json());
}

}  // namespace vesperlark::core
