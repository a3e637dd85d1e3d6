#include "app/UpdateCheckClient.h"

#include <dlfcn.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "core/ProgramValues.h"
#include "app/ModuleEntries.h"

namespace vexilo {

namespace {

constexpr modules::Entry kFetchEntry =
    VEXILO_MODULE_ENTRY_OF_TYPE(VexiloFetchAvailableUpdate, "update module",
                                VEXILO_UPDATE_MODULE_FILE, vexilo_fetch_available_update);

constexpr modules::Entry kStopEntry = VEXILO_MODULE_ENTRY_OF_TYPE(
    VexiloStopUpdateChecks, "update module", VEXILO_UPDATE_MODULE_FILE, vexilo_stop_update_checks);

using Outcome = Result<std::optional<UpdateInfo>, UpdateFailure>;

struct LoadedModule {
  std::once_flag once;
  VexiloFetchAvailableUpdate fetch = nullptr;
  std::string problem;
  // The stop and the load meet from two threads with nothing else ordering
  // them: the check publishes the entry and then looks at `stopped`, the
  // stop sets `stopped` and then looks for the entry (both sequentially
  // consistent). So either the stop finds the entry, or the check finds
  // the flag; never neither, which would leave a check running to its
  // time-out under a quitting program.
  std::atomic<bool> stopped{false};
  std::atomic<VexiloStopUpdateChecks> stop{nullptr};
};

void load(LoadedModule& module, const std::filesystem::path& path) {
  // Kept loaded for the process: libcurl's threads and OpenSSL's exit
  // handlers live in it.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    module.problem = "модуль обновлений не загружен: " + std::string(error ? error : path.string());
    return;
  }
  module.fetch = reinterpret_cast<VexiloFetchAvailableUpdate>(::dlsym(handle, kFetchEntry.symbol));
  auto stop = reinterpret_cast<VexiloStopUpdateChecks>(::dlsym(handle, kStopEntry.symbol));
  if (module.fetch == nullptr || stop == nullptr) {
    module.fetch = nullptr;
    module.problem = "в модуле обновлений нет " +
                     std::string(stop == nullptr ? kStopEntry.symbol : kFetchEntry.symbol);
    return;
  }
  module.stop.store(stop);
}

void receive(const VexiloUpdateCheckOutcome* outcome, void* context) {
  auto& result = *static_cast<std::optional<Outcome>*>(context);
  auto text = [](const char* value) { return std::string(value != nullptr ? value : ""); };
  switch (outcome->outcome) {
    case 1:
      result.emplace(std::optional<UpdateInfo>());
      return;
    case 2: {
      UpdateInfo release;
      release.version = text(outcome->version);
      release.build = outcome->build;
      release.url = text(outcome->url);
      release.sha256 = text(outcome->sha256);
      release.notes = text(outcome->notes);
      release.minOS = text(outcome->minOS);
      if (outcome->signedEnvelope != nullptr) {
        release.signedEnvelope.emplace(outcome->signedEnvelope,
                                       outcome->signedEnvelope + outcome->signedEnvelopeSize);
      }
      result.emplace(std::optional<UpdateInfo>(std::move(release)));
      return;
    }
    default:
      break;
  }
  auto kind = UpdateFailure::Kind::feed;
  if (outcome->failureKind >= 0 &&
      outcome->failureKind <= static_cast<int>(UpdateFailure::Kind::install)) {
    kind = static_cast<UpdateFailure::Kind>(outcome->failureKind);
  }
  result.emplace(UpdateFailure{kind, text(outcome->failureMessage)});
}

}  // namespace

UpdateModuleClient updateModuleClient(const std::filesystem::path& bundle) {
  auto module = std::make_shared<LoadedModule>();
  std::filesystem::path path = bundle / kFetchEntry.file;
  UpdateModuleClient client;
  client.fetch = [module, path]() -> Outcome {
    std::call_once(module->once, [&] { load(*module, path); });
    if (module->fetch == nullptr) {
      return UpdateFailure{UpdateFailure::Kind::noFeed, module->problem};
    }
    if (module->stopped.load()) {
      return UpdateFailure{UpdateFailure::Kind::download, "программа завершается"};
    }
    std::optional<Outcome> result;
    module->fetch(modules::adoptedProgram(), vxBuild, vxVersion, receive, &result);
    if (!result) {
      return UpdateFailure{UpdateFailure::Kind::feed, "модуль обновлений не ответил"};
    }
    return std::move(*result);
  };
  client.stop = [module] {
    module->stopped.store(true);
    if (VexiloStopUpdateChecks stop = module->stop.load()) {
      stop();
    }
  };
  return client;
}

}  // namespace vexilo
