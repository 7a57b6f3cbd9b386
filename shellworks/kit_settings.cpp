#include "shellworks/kit_settings.hpp"

#include <cstdlib>
#include <mutex>

namespace shellworks {
namespace {

std::mutex lock;
KitSettings& current() {
    static KitSettings settings;
    return settings;
}

}  // namespace

KitSettings kit_settings() {
    std::lock_guard guard(lock);
    return current();
}

void set_kit_settings(KitSettings settings) {
    std::lock_guard guard(lock);
    current() = std::move(settings);
}

bool update_check_disabled() { return std::getenv("DISABLE_UPDATE_CHECK") != nullptr; }

}  // namespace shellworks
