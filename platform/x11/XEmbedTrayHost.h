// The XEmbed tray manager of an X server as one of the session's tray hosts
// that the toolkit's tray item follows (qt::TrayHosts).
#pragma once

#include <functional>

#include "platform/qt/QtStatusBar.h"
#include "platform/x11/XConnection.h"
#include "platform/x11/XTrayPanel.h"

namespace vexilo::platform::x11 {

class XEmbedTrayHost final : public qt::TrayHostWatch {
 public:
  // `changed` runs from the connection's dispatch each time the tray manager
  // comes or goes.
  XEmbedTrayHost(XConnection& connection, std::function<void()> changed)
      : watch_(connection, std::move(changed)) {}

  bool running() const override { return watch_.managed(); }

 private:
  XTrayManagerWatch watch_;
};

// Has `hosts` count the XEmbed tray of `connection`'s X server too.
void watchXEmbedTray(qt::TrayHosts& hosts, XConnection& connection);

}  // namespace vexilo::platform::x11
