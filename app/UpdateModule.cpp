// The update module's C entries. The main executable loads this library only
// for the modes that reach the update feed, so that the others start without
// OpenSSL, ICU and libcurl.
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "core/ProgramValues.h"
#include "app/ModuleEntries.h"
#include "app/UpdateModes.h"
#include "platform/InterruptSignals.h"
#include "platform/ProcessInfo.h"
#include "update/check/UpdateFeed.h"
#include "update/install/UpdateDownload.h"

int vexilo_check_update_main(const VexiloProgram* program, int argc, char** argv) {
  using namespace vexilo;
  modules::adoptProgram(program);
  int status = runCheckUpdate(std::vector<std::string>(argv, argv + argc), std::cout);
  std::cout.flush();
  return status;
}

int vexilo_install_update_main(const VexiloProgram* program, int argc, char** argv) {
  using namespace vexilo;
  modules::adoptProgram(program);
  // Before the transfer starts its threads: they inherit the blocked
  // signals, and an interrupted run takes its download with it.
  platform::InterruptSignals interrupts([](int) { removeOwnDownloads(); });
  int status = runInstallUpdate(std::vector<std::string>(argv, argv + argc), std::cout);
  std::cout.flush();
  return status;
}

void vexilo_fetch_available_update(const VexiloProgram* program, long long currentBuild,
                                   const char* currentVersion, VexiloUpdateCheckReceiver receiver,
                                   void* context) {
  using namespace vexilo;
  // Loaded by the running indicator: its log lines go to the program's log,
  // and the feed address comes from the defaults and Info.plist (no "--feed").
  modules::adoptProgram(program);
  auto result = fetchAvailableUpdate(currentBuild, currentVersion != nullptr ? currentVersion : "",
                                     programFeedSources(std::nullopt));
  VexiloUpdateCheckOutcome outcome{};
  if (!result) {
    outcome.outcome = 0;
    outcome.failureKind = static_cast<int>(result.error().kind);
    outcome.failureMessage = result.error().message.c_str();
    receiver(&outcome, context);
    return;
  }
  const std::optional<UpdateInfo>& release = result.value();
  if (!release) {
    outcome.outcome = 1;
    receiver(&outcome, context);
    return;
  }
  outcome.outcome = 2;
  outcome.version = release->version.c_str();
  outcome.build = release->build;
  outcome.url = release->url.c_str();
  outcome.sha256 = release->sha256.c_str();
  outcome.notes = release->notes.c_str();
  outcome.minOS = release->minOS.c_str();
  if (release->signedEnvelope) {
    outcome.signedEnvelope = release->signedEnvelope->data();
    outcome.signedEnvelopeSize = release->signedEnvelope->size();
  }
  receiver(&outcome, context);
}

void vexilo_stop_update_checks(void) {
  vexilo::stopFeedRequests();
}
