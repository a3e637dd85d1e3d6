// The actions by name on the session bus as org.freedesktop.Application:
// the bus name is the application's identifier and the object path is made
// from it (applicationObjectPath). Launchers call ActivateAction for a
// desktop entry's actions; a later start of the program calls Activate.
#pragma once

#include <QString>
#include <memory>
#include <string>

#include "platform/interactive/ApplicationActions.h"

namespace vexilo::platform::qt {

class ApplicationObject;

class DBusApplicationActions final : public ApplicationActions {
 public:
  DBusApplicationActions();
  // Gives the name back, so that a launcher's call during the exit starts
  // the program afresh instead of reaching one that no longer answers.
  ~DBusApplicationActions() override;
  DBusApplicationActions(const DBusApplicationActions&) = delete;
  DBusApplicationActions& operator=(const DBusApplicationActions&) = delete;

  bool offer(const std::string& identifier, ApplicationActionHandlers handlers) override;
  bool activateRunning(const std::string& identifier) override;

 private:
  std::unique_ptr<ApplicationObject> object_;
  QString name_;
  QString path_;
};

}  // namespace vexilo::platform::qt
