// The checks an application bundle taken from a verified release must pass
// before it may stand in for the installed application, and the closed entry
// for preparing a bundle from an archive at a path of the caller's choosing.
//
// Stateless; nothing here writes or removes anything.
#pragma once

#include <filesystem>

#include "update/check/Result.h"
#include "update/check/UpdateFailure.h"
#include "update/check/UpdateTrust.h"

namespace vexilo::UpdateStage {

// Refuses every call without touching a file: an archive at an arbitrary
// path cannot be tied to the objects a staging operation proves it owns.
Result<std::filesystem::path, UpdateFailure> prepare(const std::filesystem::path& archive,
                                                     const UpdateTrust::VerifiedUpdate& verified,
                                                     const std::filesystem::path& directory);

}  // namespace vexilo::UpdateStage
