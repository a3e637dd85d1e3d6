// The pipeline behind "--install-update": download and verify the release
// image, stage it, install it. Staging and installing are closed: both end in
// a defined refusal, so the pipeline stops once the image is proven.
#pragma once

#include <filesystem>

#include "platform/Bundle.h"
#include "update/check/Result.h"
#include "update/check/UpdateFailure.h"
#include "update/check/UpdateFeed.h"

namespace vexilo {

// Runs the pipeline for `release` against the installed bundle `target`.
// The downloaded image and its directory stay in the system temporary
// directory afterwards.
Result<void, UpdateFailure> performUpdate(const UpdateInfo& release,
                                          const platform::Bundle& installed);

// Checks the trusted inputs again, then refuses: staging from an arbitrary
// path stays disabled until the identity-bound staging operation is in. The
// image is neither opened nor changed.
Result<std::filesystem::path, UpdateFailure> stageUpdate(const std::filesystem::path& image,
                                                         const UpdateInfo& release,
                                                         const platform::Bundle& installed);

// Refuses whatever it is given; nothing on disk is touched.
Result<void, UpdateFailure> installStagedUpdate(const std::filesystem::path& stagedBundle,
                                                const std::filesystem::path& target);

}  // namespace vexilo
