// Feeds arbitrary bytes to the JSON reader: the document model and the plain skipping pull reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json_value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = base::json::parse(text, {.max_depth = 64, .max_bytes = 1 << 20});
    if (value) {
        // What the writer makes of a parsed document must parse again to the same document.
        auto again = base::json::parse(base::json::to_compact(*value));
        if (!again || !(*again == *value)) {
            // Doubles may be NaN-free here, so inequality is a real fault.
            __builtin_trap();
        }
    }
    base::json::Reader r(text, {.max_depth = 64, .max_bytes = 1 << 20});
    r.skip_value();
    r.finish();
    return 0;
}
