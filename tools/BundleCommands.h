// The release tool's commands over a built application bundle: its inventory
// digest, the architecture check of an executable, and the feed manifest
// that names both. Each prints one line and returns exitOk, exitRefused or
// exitUsage; `arguments` begins with the command name.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vexilo::release {

// bundle-digest PATH.app
int bundleDigest(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

// macho-check [--arch x86_64|arm64] FILE
int machOCheck(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

// manifest --image IMAGE --bundle PATH.app --version V --build N --min-os V --url URL
//          [--notes TEXT] [--origin URL]
int feedManifest(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace vexilo::release
