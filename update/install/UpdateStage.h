// The checks an application bundle taken from a verified release must pass
// before it may stand in for the installed application, and the closed entry
// for preparing a bundle from an archive at a path of the caller's choosing.
//
// Stateless; nothing here writes or removes anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <variant>

#include "update/check/Result.h"
#include "update/check/UpdateFailure.h"
#include "update/check/UpdateTrust.h"
#include "update/install/UpdateBundleInventory.h"
#include "update/install/UpdateMachO.h"

namespace vexilo::UpdateStage {

// Why a bundle was refused: a refusal in words (always the stage kind), or
// the unchanged verdict of the architecture check (its own or the system's
// error reading the executable), or of the inventory digest.
using BundleError = std::variant<UpdateFailure, UpdateMachO::ValidationError, std::error_code,
                                 UpdateBundleInventory::Failure>;

// The text of a BundleError: a refusal's message, or the case name of a
// passed-through verdict, or a system error's own text.
std::string bundleErrorText(const BundleError& error);

// Judges the main executable; an error is a rejection.
using ArchitectureVerifier =
    std::function<Result<void, UpdateMachO::FileError>(const std::filesystem::path& executable)>;

// UpdateMachO::validate for the processor this program runs on.
Result<void, UpdateMachO::FileError> verifyHostArchitecture(
    const std::filesystem::path& executable);

// Limits of the first walk over the bundle.
inline constexpr std::int64_t maxObjects = 50'000;  // below the root
inline constexpr std::int64_t maxTotalBytes = 536'870'912;

// Checks, in this order, stopping at the first failure: the bundle is a real
// directory (not a link) whose tree holds only directories and regular
// files, at most 50,000 of them and 512 MiB of file contents; its
// Contents/Info.plist describes exactly the verified release; its
// Contents/MacOS/Vexilo is an executable regular file that `verifier`
// accepts; the inventory digest of the whole tree equals the manifest's
// bundleSHA256.
Result<void, BundleError> validateBundle(
    const std::filesystem::path& bundle, const UpdateTrust::VerifiedUpdate& verified,
    const ArchitectureVerifier& verifier = verifyHostArchitecture);

// Refuses every call without touching a file: an archive at an arbitrary
// path cannot be tied to the objects a staging operation proves it owns.
Result<std::filesystem::path, UpdateFailure> prepare(const std::filesystem::path& archive,
                                                     const UpdateTrust::VerifiedUpdate& verified,
                                                     const std::filesystem::path& directory);

}  // namespace vexilo::UpdateStage
