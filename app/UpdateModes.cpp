/*
 * Runs the two command-line update modes. Each fetches the feed's verdict for the running build
 * and prints one key=value line to `out`. The feed address is looked for on the command line, then
 * in user defaults, then in the main bundle's Info string. Install mode also clears stale staging
 * directories first and, when a newer release exists, hands it to performUpdate.
 */
#include "app/UpdateModes.h"

#include "app/CommandLine.h"
#include "core/ProgramValues.h"
#include "platform/Bundle.h"
#include "platform/ProcessInfo.h"
#include "platform/TextEncoding.h"
#include "platform/UserDefaults.h"
#include "update/check/UpdateFeed.h"
#include "update/install/InstallPath.h"
#include "update/install/StagingDirectory.h"

namespace vexilo {

namespace {

constexpr int kSuccess = 0;
// Every failure returns 2, not 1; the up-to-date and newer-release outcomes both return kSuccess.
constexpr int kFailure = 2;

}  // namespace

FeedAddressSources programFeedSources(std::optional<std::string> commandLine) {
  // Settings and bundle are reached through lambdas, so building the sources reads neither of
  // them.
  return FeedAddressSources{
      std::move(commandLine),
      [] { return platform::UserDefaults::standard().string(feedURLKey); },
      [] { return platform::mainBundle().infoString(feedURLKey); },
  };
}

int runCheckUpdate(const std::vector<std::string>& arguments, std::ostream& out) {
  auto result = fetchAvailableUpdate(vxBuild, vxVersion, programFeedSources(feedArgument(arguments)));
  if (!result) {
    out << "check=failed " << platform::printable(result.error().description()) << '\n';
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

int runInstallUpdate(const std::vector<std::string>& arguments, std::ostream& out) {
  // What earlier runs left, finished or cut short by kill -9, goes first.
  removeStaleStagingDirectories(platform::temporaryDirectory());
  auto result = fetchAvailableUpdate(vxBuild, vxVersion, programFeedSources(feedArgument(arguments)));
  if (!result) {
    out << "install=failed " << platform::printable(result.error().description()) << '\n';
    return kFailure;
  }
  const std::optional<UpdateInfo>& release = result.value();
  // Nothing newer is still success: the run exits 0 with nothing installed.
  if (!release) {
    out << "install=uptodate" << '\n';
    return kSuccess;
  }
  auto installed = performUpdate(*release, platform::mainBundle());
  if (!installed) {
    // The text may name the download's directory, whose path comes from
    // the environment.
    out << "install=failed " << platform::printable(installed.error().description()) << '\n';
    return kFailure;
  }
  // The release is reported as staged, not installed, even when performUpdate succeeds.
  out << "install=staged version=" << release->version << '\n';
  return kSuccess;
}

}  // namespace vexilo
