/*
 * Keeps one process-wide registry behind a mutex and picks a source's display name from it.
 * installLayoutRegistry replaces the shared pointer and installedLayoutRegistry returns a copy of
 * it, so a caller keeps its registry alive even if another one is installed meanwhile.
 */
#include "platform/layouts/LayoutRegistry.h"

#include <mutex>

namespace vexilo::platform {

namespace {

std::mutex& registryLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<const LayoutRegistry>& installed() {
  static std::shared_ptr<const LayoutRegistry> registry;
  return registry;
}

}  // namespace

std::optional<std::string> localizedLayoutName(
    const LayoutRegistry* registry, const std::string& identifier,
    const std::function<std::optional<std::string>()>& fallback) {
  if (registry != nullptr) {
    std::optional<LayoutDescription> described = registry->describe(identifier);
    // An empty localized description counts as none, so the fallback is asked instead.
    if (described && !described->localizedDescription.empty()) {
      return described->localizedDescription;
    }
  }
  return fallback();
}

void installLayoutRegistry(std::shared_ptr<const LayoutRegistry> registry) {
  std::lock_guard guard(registryLock());
  installed() = std::move(registry);
}

std::shared_ptr<const LayoutRegistry> installedLayoutRegistry() {
  std::lock_guard guard(registryLock());
  return installed();
}

}  // namespace vexilo::platform
