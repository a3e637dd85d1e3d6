// Whether a file carries an access-control list beyond its permission bits.
#pragma once

namespace vexilo::platform {

enum class ExtendedAcl {
  none,        // only the owner/group/other entries, or no ACL support at all
  present,     // named users or groups, a mask, or a default ACL
  unreadable,  // the question could not be answered
};

ExtendedAcl extendedAcl(int fd);

}  // namespace vexilo::platform
