/*
 * Implements the release tool's bundle-digest, macho-check and manifest commands. Each one parses
 * its arguments with parseOptions, answers a malformed command line with usage on err, and answers
 * an unreadable file with cannot. Refusals from the shared checks print their case name on out and
 * return exitRefused. feedManifest chains the work: it digests the image and the bundle, checks
 * the build number and the text fields, and builds a one-line JSON manifest. Before printing it,
 * feedManifest signs the manifest with a throwaway key and runs the client's own verification on
 * it.
 */
#include "tools/BundleCommands.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <climits>
#include <ostream>

#include "platform/crypto/Ed25519.h"
#include "platform/utf8/Utf8.h"
#include "tools/CommandLine.h"
#include "tools/ReleaseTool.h"
#include "update/check/UpdateTrust.h"
#include "update/install/ArchiveVerification.h"
#include "update/install/ImageLimits.h"
#include "update/install/UpdateBundleInventory.h"
#include "update/install/UpdateMachO.h"
#include "vexilo/BuildSettings.h"

namespace vexilo::release {

namespace {

// Refusals are printed on standard output, like every verdict, so that a
// script reads one line whatever the answer.
int refused(std::ostream& out, std::string_view caseName) {
  // Only the case name is printed, with no prefix, so the line can be compared directly.
  out << caseName << "\n";
  return exitRefused;
}

}  // namespace

int bundleDigest(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  // No options at all are accepted: a single bundle path, and any other "-x" argument fails the
  // parse.
  auto options = parseOptions(arguments, {}, {});
  if (!options || options->positional.size() != 1) {
    return usage(err);
  }
  auto digest = UpdateBundleInventory::digest(options->positional[0]);
  if (!digest) {
    return refused(out, UpdateBundleInventory::caseName(digest.error()));
  }
  out << digest.value() << "\n";
  return exitOk;
}

int machOCheck(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  auto options = parseOptions(arguments, {"--arch"}, {});
  if (!options || options->positional.size() != 1) {
    return usage(err);
  }
  // Without --arch the host's architecture is checked; an unknown --arch name is a usage error,
  // not a refusal.
  std::optional<UpdateMachO::Architecture> architecture = UpdateMachO::hostArchitecture;
  if (options->values.count("--arch")) {
    architecture = UpdateMachO::architectureNamed(options->values["--arch"]);
    if (!architecture) {
      return usage(err);
    }
  }
  const std::string& file = options->positional[0];
  auto verdict = UpdateMachO::validate(file, architecture);
  if (verdict) {
    out << "ok\n";
    return exitOk;
  }
  // The error is a variant. An error_code means the file could not be read, which goes to err
  // through cannot; otherwise it holds a ValidationError, which is a refusal.
  if (const auto* readError = std::get_if<std::error_code>(&verdict.error())) {
    return cannot(err, "cannot read " + file + ": " + readError->message());
  }
  return refused(out,
                 UpdateMachO::caseName(std::get<UpdateMachO::ValidationError>(verdict.error())));
}

int feedManifest(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  auto options = parseOptions(
      arguments,
      {"--image", "--bundle", "--version", "--build", "--min-os", "--url", "--notes", "--origin"},
      {});
  if (!options || !options->positional.empty()) {
    return usage(err);
  }
  for (const char* required :
       {"--image", "--bundle", "--version", "--build", "--min-os", "--url"}) {
    if (!options->values.count(required)) {
      return usage(err);
    }
  }
  auto& values = options->values;
  // The origin is not written into the manifest; it is only handed to UpdateTrust::verify below.
  const std::string origin =
      values.count("--origin") ? values["--origin"] : std::string(build::updateOrigin);

  auto image = fileDigest(values["--image"]);
  if (!image) {
    return cannot(err, "cannot read " + values["--image"]);
  }
  // Every client refuses such an image after downloading it; no manifest
  // should send them there.
  if (image->bytes < static_cast<std::uint64_t>(minImageBytes)) {
    err << "vexilo-release: clients would refuse this image: it is empty\n";
    return exitRefused;
  }
  if (image->bytes > static_cast<std::uint64_t>(maxImageBytes)) {
    err << "vexilo-release: clients would refuse this image: it has " << image->bytes
        << " bytes, more than the " << maxImageBytes << " they accept\n";
    return exitRefused;
  }
  auto bundleDigest = UpdateBundleInventory::digest(values["--bundle"]);
  if (!bundleDigest) {
    return refused(out, UpdateBundleInventory::caseName(bundleDigest.error()));
  }

  // A build must be written as plain digits; anything else could not even
  // be put into the manifest as the number clients require.
  const std::string& buildText = values["--build"];
  std::uint64_t build = 0;
  // The text must be all digits and be consumed whole without overflow. "42" gives 42, while "",
  // "4 2", "-1" and anything above 2^64-1 (result_out_of_range) are refused as an invalid
  // manifest.
  auto [end, error] = std::from_chars(buildText.data(), buildText.data() + buildText.size(), build);
  if (buildText.empty() || buildText.find_first_not_of("0123456789") != std::string::npos ||
      error != std::errc() || end != buildText.data() + buildText.size()) {
    return refused(out, UpdateTrust::caseName(UpdateTrust::Failure::invalidManifest));
  }
  const std::string notes = values.count("--notes") ? values["--notes"] : std::string();
  // nlohmann's dump throws on invalid UTF-8 under its default error handler, so every free-text
  // field is checked first; absent notes are an empty string.
  if (!platform::isValidUtf8(notes) || !platform::isValidUtf8(values["--version"]) ||
      !platform::isValidUtf8(values["--min-os"]) || !platform::isValidUtf8(values["--url"])) {
    return refused(out, UpdateTrust::caseName(UpdateTrust::Failure::invalidManifest));
  }

  // ordered_json keeps insertion order, so the fields are printed in the order assigned here.
  nlohmann::ordered_json manifest;
  manifest["schema"] = 1;
  manifest["type"] = std::string(UpdateTrust::feedManifestType);
  manifest["version"] = values["--version"];
  manifest["build"] = build;
  manifest["url"] = values["--url"];
  manifest["sha256"] = image->sha256;
  manifest["bundleSHA256"] = bundleDigest.value();
  manifest["bundleID"] = std::string(build::applicationBundleID);
  manifest["notes"] = notes;
  manifest["minOS"] = values["--min-os"];
  // One line: control characters in the notes are escaped by the encoder.
  const std::string text = manifest.dump(-1, ' ', false);

  // The very checks a client makes, run on the manifest signed with a key
  // made for this purpose: for a first install (build 0) on any system.
  auto key = platform::Ed25519PrivateKey::generate();
  if (!key) {
    return cannot(err, "cannot make a key to check the manifest with");
  }
  auto envelope = makeEnvelope(UpdateTrust::bytesOf(text), *key);
  if (!envelope) {
    return cannot(err, "cannot sign the manifest to check it");
  }
  // Every part of the version is at LONG_MAX, the highest version that can be given.
  constexpr platform::OperatingSystemVersion anySystem{LONG_MAX, LONG_MAX, LONG_MAX};
  auto checked =
      UpdateTrust::verify(UpdateTrust::bytesOf(*envelope), key->publicKey(), 0, anySystem, origin);
  if (!checked) {
    return refused(out, UpdateTrust::caseName(checked.error()));
  }
  out << text << "\n";
  return exitOk;
}

}  // namespace vexilo::release
