#include "app/UpdateModes.h"

#include "app/EntryPoint.h"
#include "app/Module.h"
#include "update/check/UpdateFeed.h"

namespace vexilo {

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 2;

}  // namespace

int runCheckUpdate(const std::vector<std::string>& arguments, std::ostream& out) {
  if (auto feed = feedArgument(arguments)) {
    updateFeedOverride = *feed;
  }
  auto result = fetchAvailableUpdate(vxBuild, vxVersion);
  if (!result) {
    out << "check=failed " << result.error().description() << '\n';
    return kFailure;
  }
  const std::optional<UpdateInfo>& release = result.value();
  if (!release) {
    out << "check=uptodate version=" << vxVersion << " build=" << vxBuild << '\n';
    return kSuccess;
  }
  out << "check=available version=" << release->version << " build=" << release->build
      << " url=" << release->url << '\n';
  return kSuccess;
}

}  // namespace vexilo
