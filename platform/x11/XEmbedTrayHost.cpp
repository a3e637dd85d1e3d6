/*
 * Gives qt::TrayHosts a factory that builds an XEmbedTrayHost from the referenced `connection` and
 * a change callback.
 */
#include "platform/x11/XEmbedTrayHost.h"

#include <memory>
#include <utility>

namespace vexilo::platform::x11 {

void watchXEmbedTray(qt::TrayHosts& hosts, XConnection& connection) {
  hosts.watchOtherHost([&connection](std::function<void()> changed) {
    return std::make_unique<XEmbedTrayHost>(connection, std::move(changed));
  });
}

}  // namespace vexilo::platform::x11
