#include "platform/acl/AccessControl.h"

#include <acl/libacl.h>
#include <errno.h>
#include <sys/acl.h>

namespace vexilo::platform {

ExtendedAcl extendedAcl(int fd) {
  switch (::acl_extended_fd(fd)) {
    case 0:
      return ExtendedAcl::none;
    case 1:
      return ExtendedAcl::present;
    default:
      break;
  }
  // A file system that cannot store ACLs cannot hold one either.
  if (errno == ENOTSUP) {
    return ExtendedAcl::none;
  }
  return ExtendedAcl::unreadable;
}

}  // namespace vexilo::platform
