// Steps of the indicator that belong to parts not in this build yet. Each
// does nothing until its part lands and replaces it; none pretends to work.

#include "app/FlagIndicator.h"

namespace vexilo {

// Placement check: seeds the tray item's remembered position.
void seedPreferredPositionIfNeeded() {}

// Placement check: logs the tray item's frame.
void FlagIndicator::reportFrame() {}

// Placement check: tests the frame and repairs a bad placement.
void FlagIndicator::verifyPlacement(const std::string&) {}

// Placement check: re-checks after a screen change or wake.
void FlagIndicator::screensChanged() {}

}  // namespace vexilo
