// When the running indicator checks the feed, and what the user sees of it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/interactive/Desktop.h"
#include "update/check/Result.h"
#include "update/check/UpdateFailure.h"
#include "update/check/UpdateInfo.h"

namespace vexilo {

// One run of the feed check: the newer release, nothing when the installed
// build is current, or why it failed. Blocks; called off the main thread.
using UpdateFetcher = std::function<Result<std::optional<UpdateInfo>, UpdateFailure>()>;

// The update part of the indicator. The indicator derives from it and gives
// it the desktop, a weak handle on itself and the three things a check
// changes: the menu, the flag's dot and the info window. Everything runs on
// the main loop.
class UpdateChecks {
 public:
  void startUpdateChecks();
  void checkForUpdates(bool interactive);
  void checkUpdatesFromMenu();
  void updateNow();
  std::vector<platform::MenuItem> updateMenuItems();
  void presentUpdateOffer(const UpdateInfo& release);

  std::optional<UpdateInfo> availableUpdate;
  bool updateCheckInFlight = false;
  // The check in flight is one the user asked for: its menu entry says so
  // and cannot be chosen again until it answers.
  bool interactiveCheckInFlight = false;
  std::shared_ptr<platform::Timer> updateTimer;

 protected:
  // Without a fetcher every check fails as a build without a feed.
  explicit UpdateChecks(UpdateFetcher fetch) : fetchAvailableUpdate_(std::move(fetch)) {}
  ~UpdateChecks() = default;
  virtual platform::Desktop& desktop() const = 0;
  virtual std::weak_ptr<UpdateChecks> weakUpdateChecks() = 0;
  // The status menu again, when it exists.
  virtual void statusMenuContentChanged() = 0;
  virtual void updateDotAppearance() = 0;
  virtual void showInfoWindow(const std::string& title, const std::string& text) = 0;

 private:
  // Steps 5 to 7 of a check, on the main loop, with the check's result.
  void finishUpdateCheck(const Result<std::optional<UpdateInfo>, UpdateFailure>& result,
                         bool interactive);

  UpdateFetcher fetchAvailableUpdate_;
};

}  // namespace vexilo
