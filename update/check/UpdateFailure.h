// The failure of any step of the update pipeline, from the feed check to the
// install, in words the user can read.
#pragma once

#include <string>

namespace vexilo {

struct UpdateFailure {
  enum class Kind {
    noFeed,
    feed,
    download,
    checksum,
    unpack,
    stage,
    install,
  };

  Kind kind;
  // Russian, complete in itself; description() adds the step it failed in.
  std::string message;

  // The kind's fixed prefix followed by the message.
  std::string description() const;

  friend bool operator==(const UpdateFailure&, const UpdateFailure&) = default;
};

}  // namespace vexilo
