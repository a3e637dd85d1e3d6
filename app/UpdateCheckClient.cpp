#include "app/UpdateCheckClient.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <string>

#include "app/Module.h"
#include "app/ModuleEntries.h"

namespace vexilo {

namespace {

constexpr modules::Entry kFetchEntry =
    VEXILO_MODULE_ENTRY_OF_TYPE(VexiloFetchAvailableUpdate, "update module",
                                VEXILO_UPDATE_MODULE_FILE, vexilo_fetch_available_update);

using Outcome = Result<std::optional<UpdateInfo>, UpdateFailure>;

struct LoadedModule {
  std::once_flag once;
  VexiloFetchAvailableUpdate fetch = nullptr;
  std::string problem;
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
  module.fetch =
      reinterpret_cast<VexiloFetchAvailableUpdate>(::dlsym(handle, kFetchEntry.symbol));
  if (module.fetch == nullptr) {
    module.problem = "в модуле обновлений нет " + std::string(kFetchEntry.symbol);
  }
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

UpdateFetcher updateModuleFetcher(const std::filesystem::path& bundle) {
  auto module = std::make_shared<LoadedModule>();
  std::filesystem::path path = bundle / kFetchEntry.file;
  return [module, path]() -> Outcome {
    std::call_once(module->once, [&] { load(*module, path); });
    if (module->fetch == nullptr) {
      return UpdateFailure{UpdateFailure::Kind::noFeed, module->problem};
    }
    std::optional<Outcome> result;
    module->fetch(vxBuild, vxVersion, receive, &result);
    if (!result) {
      return UpdateFailure{UpdateFailure::Kind::feed, "модуль обновлений не ответил"};
    }
    return std::move(*result);
  };
}

}  // namespace vexilo
