#include "shellworks/ui/app_labels.hpp"

namespace shellworks::ui {

AppLabels app_labels() { return {}; }

}  // namespace shellworks::ui
