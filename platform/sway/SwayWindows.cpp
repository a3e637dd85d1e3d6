/*
 * Floats this process's window with the given title beside the bar, by asking sway over its IPC
 * socket. The connection is opened on first use and kept between calls, and it is dropped after
 * any failed request so the next call connects again. The workspace and output lists go to
 * besideTheBar for the position, and one command then floats, unborders and moves the window. The
 * reply is checked with commandsSucceeded.
 */
#include "platform/sway/SwayWindows.h"

#include <unistd.h>

#include "platform/sway/SwayInputs.h"

namespace vexilo::platform::sway {

namespace {

// A title as a regular expression that matches it and nothing else.
std::string exactly(const std::string& title) {
  // Each regular-expression metacharacter gets a backslash, so "a.b" becomes "^a\.b$". The double
  // quote is escaped as well, because the pattern sits between double quotes in the command.
  std::string pattern = "^";
  for (char c : title) {
    if (std::string_view("\\^$.|?*+()[]{}\"").find(c) != std::string_view::npos) {
      pattern += '\\';
    }
    pattern += c;
  }
  return pattern + "$";
}

}  // namespace

bool SwayWindowPlacement::floatBesideTheBar(const std::string& title, int width, int height) {
  if (!connection_) {
    connection_ = SwayIpcConnection::connect(socketPath_);
    if (!connection_) {
      return false;
    }
  }
  std::string workspaces;
  std::string outputs;
  if (connection_->request(IpcType::getWorkspaces, "", workspaces) != IpcStatus::ok ||
      connection_->request(IpcType::getOutputs, "", outputs) != IpcStatus::ok) {
    // Dropping the connection here makes the next call reconnect instead of reusing a socket that
    // failed.
    connection_.reset();
    return false;
  }
  std::optional<std::pair<int, int>> at = besideTheBar(workspaces, outputs, width, height);
  if (!at) {
    return false;
  }
  // The pid criterion limits the match to this process's windows, even when another program shows
  // the same title.
  const std::string command = "[pid=" + std::to_string(::getpid()) + " title=\"" +
                              exactly(title) + "\"] floating enable, border none, move absolute position " +
                              std::to_string(at->first) + " " + std::to_string(at->second);
  std::string reply;
  if (connection_->request(IpcType::runCommand, command, reply) != IpcStatus::ok) {
    connection_.reset();
    return false;
  }
  return commandsSucceeded(reply);
}

}  // namespace vexilo::platform::sway
