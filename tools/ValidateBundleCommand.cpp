#include "tools/ValidateBundleCommand.h"

#include <climits>
#include <filesystem>
#include <optional>
#include <ostream>
#include <system_error>

#include "platform/Files.h"
#include "platform/TextEncoding.h"
#include "platform/crypto/Base64.h"
#include "tools/CommandLine.h"
#include "tools/ReleaseTool.h"
#include "update/check/UpdateTrust.h"
#include "update/install/UpdateMachO.h"
#include "update/install/UpdateStage.h"
#include "vexilo/BuildSettings.h"

namespace vexilo::release {

int validateBundleCommand(const std::vector<std::string>& arguments, std::ostream& out,
                          std::ostream& err) {
  auto options = parseOptions(arguments, {"--public-key", "--arch"}, {});
  if (!options || options->positional.size() != 2 || !options->values.count("--public-key")) {
    return usage(err);
  }
  // Text that is not base64 at all is a typing error; decoded bytes of the
  // wrong length go to the check, which refuses them like any bad key.
  auto key = platform::base64Decode(options->values["--public-key"]);
  if (!key) {
    return cannot(err, "--public-key is not base64 text");
  }
  std::optional<UpdateMachO::Architecture> architecture = UpdateMachO::hostArchitecture;
  if (options->values.count("--arch")) {
    architecture = UpdateMachO::architectureNamed(options->values["--arch"]);
    if (!architecture) {
      return usage(err);
    }
  }
  const std::string& envelopePath = options->positional[0];
  const std::string& bundle = options->positional[1];

  // Too large is the envelope check's first refusal; such a file is not read.
  std::error_code sizeError;
  auto size = std::filesystem::file_size(envelopePath, sizeError);
  if (!sizeError && size > UpdateTrust::maxEnvelopeBytes) {
    out << UpdateTrust::caseName(UpdateTrust::Failure::invalidEnvelope) << "\n";
    return exitRefused;
  }
  auto envelope =
      platform::readWholeFileFollowingLinks(envelopePath, UpdateTrust::maxEnvelopeBytes);
  if (!envelope) {
    return cannot(err, "cannot read " + envelopePath);
  }
  // As for signing: what a client of any installed build, on any system,
  // would take; the bundle is what is judged here.
  constexpr platform::OperatingSystemVersion anySystem{LONG_MAX, LONG_MAX, LONG_MAX};
  auto verified = UpdateTrust::verify(UpdateTrust::bytesOf(*envelope), *key, 0, anySystem);
  if (!verified) {
    out << UpdateTrust::caseName(verified.error()) << "\n";
    return exitRefused;
  }

  auto verdict = UpdateStage::validateBundle(
      bundle, verified.value(), [architecture](const std::filesystem::path& executable) {
        return UpdateMachO::validate(executable, architecture);
      });
  if (verdict) {
    out << "ok\n";
    return exitOk;
  }
  // The executable could not be read: not a verdict on the bundle.
  if (const auto* readError = std::get_if<std::error_code>(&verdict.error())) {
    return cannot(err, "cannot read the executable of " + bundle + ": " + readError->message());
  }
  // Refusals of the first walk name the object at fault as it is named on
  // disk, where any byte but "/" and NUL may stand.
  out << platform::printable(UpdateStage::bundleErrorText(verdict.error())) << "\n";
  return exitRefused;
}

}  // namespace vexilo::release
