// Steps of the indicator that belong to parts not in this build yet. Each
// does nothing until its part lands and replaces it; none pretends to work.

#include "app/FlagIndicator.h"

namespace vexilo {

// Status menu: fills the menu each time it opens. Until then it opens empty.
void FlagIndicator::menuNeedsUpdate(platform::Menu&) {}

// Update checks: the first check after 20 s, then daily.
void FlagIndicator::startUpdateChecks() {}

}  // namespace vexilo
