// The release tool's last check before publishing: a built bundle judged
// against its signed envelope exactly as a client would judge it.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vexilo::release {

// validate-bundle --public-key TEXT ENVELOPE PATH.app [--arch x86_64|arm64]
// Prints "ok", or the refusal: the envelope check's case name, the bundle
// check's Russian text, or the case name of the architecture check or of
// the inventory digest. Returns exitOk, exitRefused or exitUsage;
// `arguments` begins with the command name.
int validateBundleCommand(const std::vector<std::string>& arguments, std::ostream& out,
                          std::ostream& err);

}  // namespace vexilo::release
