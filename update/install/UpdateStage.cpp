#include "update/install/UpdateStage.h"

#include <string>
#include <string_view>

namespace vexilo::UpdateStage {

namespace {

constexpr std::string_view kPrepareClosed = "подготовка по произвольным путям отключена";

}  // namespace

Result<std::filesystem::path, UpdateFailure> prepare(const std::filesystem::path& archive,
                                                     const UpdateTrust::VerifiedUpdate& verified,
                                                     const std::filesystem::path& directory) {
  (void)archive;
  (void)verified;
  (void)directory;
  return UpdateFailure{UpdateFailure::Kind::stage, std::string(kPrepareClosed)};
}

}  // namespace vexilo::UpdateStage
