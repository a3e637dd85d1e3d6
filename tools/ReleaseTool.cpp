/*
 * Implements the vexilo-release command line. run picks one handler by the first argument; each
 * handler parses its options through parseOptions, sends bad arguments to usage and otherwise ends
 * with exitOk or exitRefused. Private keys are read through readKeyFile, which takes only a small
 * regular file, and their PEM text is wiped once decoded; keygen creates key files only through
 * writeNewKeyFile. sign wraps a manifest with makeEnvelope, then runs the client's own UpdateTrust
 * check on the result before printing it. verify runs the same check on an envelope read through
 * readInput. After a known command, run flushes the output and turns a failed write after a
 * success into an error.
 */
#include "tools/ReleaseTool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <climits>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>

#include "platform/Files.h"
#include "platform/ProcessInfo.h"
#include "platform/TextEncoding.h"
#include "core/UniqueFd.h"
#include "platform/crypto/Base64.h"
#include "tools/BundleCommands.h"
#include "tools/CommandLine.h"
#include "tools/ValidateBundleCommand.h"
#include "update/check/UpdateTrust.h"
#include "vexilo/BuildSettings.h"

namespace vexilo::release {

namespace {

namespace fs = std::filesystem;

// usage prints this to err with exitUsage on a bad command line; run prints it to out with exitOk
// for help, --help or -h.
constexpr const char* usageText =
    "usage:\n"
    "  vexilo-release keygen --out KEY.pem\n"
    "  vexilo-release public-key KEY.pem\n"
    "  vexilo-release sign --key KEY.pem [--origin URL] [--manual] MANIFEST.json\n"
    "  vexilo-release verify --public-key TEXT [--build N] [--os MAJOR.MINOR.PATCH]\n"
    "                        [--origin URL] [--manual] ENVELOPE\n"
    "  vexilo-release bundle-digest PATH.app\n"
    "  vexilo-release macho-check [--arch x86_64|arm64] FILE\n"
    "  vexilo-release manifest --image IMAGE --bundle PATH.app --version V --build N\n"
    "                          --min-os V --url URL [--notes TEXT] [--origin URL]\n"
    "  vexilo-release validate-bundle --public-key TEXT ENVELOPE PATH.app\n"
    "                                 [--arch x86_64|arm64]\n"
    "  vexilo-release --version\n"
    "MANIFEST.json or ENVELOPE may be - for standard input.\n"
    "exit status: 0 ok, 1 refused, 2 usage error or unreadable input\n";

// A PEM key file is a few hundred bytes; anything near this is not one.
constexpr std::size_t maxKeyFileBytes = 64 * 1024;
// Manifests larger than the envelope allows are still read, so that signing
// names the refusal instead of failing to read.
constexpr std::size_t maxManifestFileBytes = 16 * 1024 * 1024;

// One to three dot-separated groups of digits; missing groups are 0.
std::optional<platform::OperatingSystemVersion> parseSystemVersion(const std::string& text) {
  // Groups not given stay 0, so "14.2" gives {14, 2, 0}.
  long parts[3] = {0, 0, 0};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    // For the last group dot is npos, and substr with an npos length takes the rest of the text.
    std::string piece = text.substr(start, dot == std::string::npos ? dot : dot - start);
    // A fourth group, an empty group (as in "14..1" or a trailing dot) or a group not starting
    // with a digit ends the parse. The digit test also keeps from_chars from taking a leading
    // minus sign.
    if (count == 3 || piece.empty() || piece[0] < '0' || piece[0] > '9') {
      return std::nullopt;
    }
    // from_chars must use up the whole group, so "14a" fails. A digit run too large for long gives
    // an error code, so an overlong group fails as well.
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), parts[count]);
    if (error != std::errc() || end != piece.data() + piece.size()) {
      return std::nullopt;
    }
    ++count;
    if (dot == std::string::npos) {
      break;
    }
    start = dot + 1;
  }
  return platform::OperatingSystemVersion{parts[0], parts[1], parts[2]};
}

// The key file's text, read straight into one buffer of its own: no stack
// buffer and no growing string leaves a copy of the key behind. The caller
// wipes it.
std::optional<std::string> readKeyFile(const std::string& path) {
  // Non-blocking: a pipe at the name is refused by its type below instead of
  // holding the open until a writer comes.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  // fstat judges the descriptor actually opened, not whatever the name may lead to later. Only a
  // regular file of at most maxKeyFileBytes is read.
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
      static_cast<std::uintmax_t>(info.st_size) > maxKeyFileBytes) {
    return std::nullopt;
  }
  // One byte more than the file had, to notice one that grows meanwhile.
  std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t got = 0;
  // Reads until the buffer is full, end of file or an error. EINTR only retries the read.
  while (got < text.size()) {
    ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // Any other read error counts like end of file; what was read so far is judged below.
    if (n <= 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  // An empty file is refused. So is one that filled the extra byte: it grew past its fstat size.
  // For example, a file of 100 bytes gets a buffer of 101, and 101 bytes read means it grew. The
  // partial text is wiped before it is dropped.
  if (got == 0 || got == text.size()) {
    platform::wipe(text);
    return std::nullopt;
  }
  text.resize(got);
  return text;
}

// The PEM text is wiped whether fromPem succeeded or not, so only the decoded key outlives this
// call.
std::optional<platform::Ed25519PrivateKey> readPrivateKey(const std::string& path) {
  std::optional<std::string> pem = readKeyFile(path);
  if (!pem) {
    return std::nullopt;
  }
  auto key = platform::Ed25519PrivateKey::fromPem(*pem);
  platform::wipe(*pem);
  return key;
}

// A file, or standard input for "-". More than `maxBytes` is reported as
// tooLarge, so that a caller can tell "refuse" from "cannot read".
struct Input {
  // Unset both when the input could not be read and when tooLarge is set, so callers look at
  // tooLarge first.
  std::optional<std::string> bytes;
  bool tooLarge = false;
};

Input readInput(const std::string& path, std::size_t maxBytes) {
  Input input;
  if (path != "-") {
    std::error_code sizeError;
    // A size that cannot be taken is not judged here; the read below then decides, and a failure
    // there reports the input as unreadable.
    auto size = fs::file_size(path, sizeError);
    if (!sizeError && size > maxBytes) {
      input.tooLarge = true;
      return input;
    }
    // The limit is passed to the reader too, so the read itself is bounded even if the file
    // changed since its size was taken.
    input.bytes = platform::readWholeFileFollowingLinks(path, maxBytes);
    return input;
  }
  std::string bytes;
  // Standard input has no size to check in advance, so it is read in buffer-sized chunks.
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A read error leaves bytes unset, which callers report as unreadable rather than too large.
    if (n < 0) {
      return input;
    }
    if (n == 0) {
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
    // Checked after each append, so at most one buffer beyond maxBytes is held before refusing.
    // Input of exactly maxBytes still passes.
    if (bytes.size() > maxBytes) {
      input.tooLarge = true;
      return input;
    }
  }
  input.bytes = std::move(bytes);
  return input;
}

}  // namespace

// Returns exists only when open failed with EEXIST. Any failure after the file was created is
// cannotWrite.
KeyFileOutcome writeNewKeyFile(const std::string& path, std::string_view pem,
                               const std::function<void()>& afterCreate) {
  // O_EXCL: an existing key is never replaced, not even by a race with
  // another writer; O_NOFOLLOW: a planted link cannot redirect the secret.
  UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    return errno == EEXIST ? KeyFileOutcome::exists : KeyFileOutcome::cannotCreate;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return KeyFileOutcome::cannotWrite;
  }
  // Taken before afterCreate runs, so the cleanup below can tell the file created here from one
  // put under the same name later.
  const platform::FileIdentity created = platform::FileIdentity::of(info);
  if (afterCreate) {
    afterCreate();
  }
  // The umask may only have narrowed the mode; the key file is exactly 0600.
  bool written =
      ::fchmod(fd.get(), 0600) == 0 && platform::writeAll(fd.get(), pem) && ::fsync(fd.get()) == 0;
  // close is evaluated whether or not writing succeeded, and its own failure also makes the result
  // cannotWrite.
  written = fd.close() && written;
  if (written) {
    return KeyFileOutcome::written;
  }
  // A half-written key goes, but only while the name still leads to it: what
  // someone put there meanwhile is theirs.
  if (::lstat(path.c_str(), &info) == 0 && created.matches(info) && S_ISREG(info.st_mode)) {
    ::unlink(path.c_str());
  }
  // Also reached when the name no longer leads to the created file; that file is then left alone.
  return KeyFileOutcome::cannotWrite;
}

namespace {

// The key file is written before the public key is printed, so a printed public key always has its
// private key on disk. The PEM text is wiped whatever the outcome.
int keygen(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  auto options = parseOptions(arguments, {"--out"}, {});
  if (!options || !options->positional.empty() || !options->values.count("--out")) {
    return usage(err);
  }
  const std::string& path = options->values["--out"];
  auto key = platform::Ed25519PrivateKey::generate();
  if (!key) {
    return cannot(err, "cannot generate a key");
  }
  std::optional<std::string> pem = key->pem();
  if (!pem) {
    return cannot(err, "cannot encode the key");
  }
  KeyFileOutcome outcome = writeNewKeyFile(path, *pem);
  // Wiped before the outcome is handled, so no branch below can return with the text still in
  // memory.
  platform::wipe(*pem);
  switch (outcome) {
    case KeyFileOutcome::written:
      out << publicKeyText(*key) << "\n";
      return exitOk;
    case KeyFileOutcome::exists:
      err << "vexilo-release: " << platform::printable(path)
          << " exists; refusing to overwrite it\n";
      return exitRefused;
    case KeyFileOutcome::cannotCreate:
      return cannot(err, "cannot create " + path);
    case KeyFileOutcome::cannotWrite:
      return cannot(err, "cannot write " + path);
  }
  // Reached only for a value that none of the cases names.
  return cannot(err, "cannot write " + path);
}

int publicKey(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  auto options = parseOptions(arguments, {}, {});
  if (!options || options->positional.size() != 1) {
    return usage(err);
  }
  // The public key is derived from the private key file; no separate public key file is read.
  auto key = readPrivateKey(options->positional[0]);
  if (!key) {
    return cannot(err, "cannot read an Ed25519 private key from " + options->positional[0]);
  }
  out << publicKeyText(*key) << "\n";
  return exitOk;
}

// Prints the envelope only if UpdateTrust would accept it as a client would.
int sign(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  auto options = parseOptions(arguments, {"--key", "--origin"}, {"--manual"});
  if (!options || options->positional.size() != 1 || !options->values.count("--key")) {
    return usage(err);
  }
  bool manual = options->flags.count("--manual") > 0;
  // --origin has no meaning for a manual manifest, so giving both is a usage error. Without
  // --origin, the build's updateOrigin is used.
  if (manual && options->values.count("--origin")) {
    return usage(err);
  }
  std::string origin = options->values.count("--origin") ? options->values["--origin"]
                                                         : std::string(build::updateOrigin);
  auto key = readPrivateKey(options->values["--key"]);
  if (!key) {
    return cannot(err, "cannot read an Ed25519 private key from " + options->values["--key"]);
  }
  const std::string& manifestPath = options->positional[0];
  // Only the bytes are used: a manifest over maxManifestFileBytes comes back unset and is reported
  // as unreadable, with exit status 2.
  std::optional<std::string> manifest = readInput(manifestPath, maxManifestFileBytes).bytes;
  if (!manifest) {
    return cannot(err, "cannot read " + manifestPath);
  }
  // The signature covers the manifest bytes exactly as read, with no reformatting.
  std::optional<std::string> envelope = makeEnvelope(UpdateTrust::bytesOf(*manifest), *key);
  if (!envelope) {
    return cannot(err, "cannot sign " + manifestPath);
  }
  // Sign only what clients will take: the same checks, for a first install
  // (build 0) on any system.
  constexpr platform::OperatingSystemVersion anySystem{LONG_MAX, LONG_MAX, LONG_MAX};
  auto publicKeyBytes = key->publicKey();
  UpdateTrust::Bytes envelopeBytes = UpdateTrust::bytesOf(*envelope);
  std::optional<UpdateTrust::Failure> failure;
  if (manual) {
    // Checked with the key's own public half, so a manifest signed with a key that does not match
    // the build's key still passes here.
    auto checked = UpdateTrust::verifyManual(envelopeBytes, publicKeyBytes, 0, anySystem);
    if (!checked) {
      failure = checked.error();
    }
  } else {
    auto checked = UpdateTrust::verify(envelopeBytes, publicKeyBytes, 0, anySystem, origin);
    if (!checked) {
      failure = checked.error();
    }
  }
  // On refusal nothing goes to out, so a script cannot publish an envelope clients would reject.
  // The exit status is exitRefused, not a usage error.
  if (failure) {
    err << "vexilo-release: clients would refuse this manifest: " << UpdateTrust::caseName(*failure)
        << "\n";
    return exitRefused;
  }
  // No line feed is added: makeEnvelope already ends the envelope with one.
  out << *envelope;
  return exitOk;
}

// In JSON string form, notes with spaces, quotes or line breaks stay one token of the describe
// line. Invalid UTF-8 is replaced instead of raising an exception.
std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One line of key=value pairs for verify's ok output. Only notes is quoted; the other fields are
// printed as decoded.
std::string describe(const UpdateTrust::Manifest& m) {
  return "schema=" + std::to_string(m.schema) + " type=" + m.type + " version=" + m.version +
         " build=" + std::to_string(m.build) + " url=" + m.url + " sha256=" + m.sha256 +
         " bundleSHA256=" + m.bundleSHA256 + " bundleID=" + m.bundleID +
         " notes=" + quoted(m.notes) + " minOS=" + m.minOS;
}

// A manual manifest has no url, sha256 or notes, so none are printed.
std::string describe(const UpdateTrust::ManualManifest& m) {
  return "schema=" + std::to_string(m.schema) + " type=" + m.type + " version=" + m.version +
         " build=" + std::to_string(m.build) + " bundleID=" + m.bundleID +
         " bundleSHA256=" + m.bundleSHA256 + " minOS=" + m.minOS;
}

int verify(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  auto options =
      parseOptions(arguments, {"--public-key", "--build", "--os", "--origin"}, {"--manual"});
  if (!options || options->positional.size() != 1 || !options->values.count("--public-key")) {
    return usage(err);
  }
  bool manual = options->flags.count("--manual") > 0;
  if (manual && options->values.count("--origin")) {
    return usage(err);
  }
  // Text that is not base64 at all is a typing error; decoded bytes of the
  // wrong length go to the check, which refuses them like any bad key.
  auto keyBytes = platform::base64Decode(options->values["--public-key"]);
  if (!keyBytes) {
    return cannot(err, "--public-key is not base64 text");
  }
  // Without --build the check judges as for build 0, a first install, so any build number in the
  // envelope counts as newer.
  std::int64_t currentBuild = 0;
  if (options->values.count("--build")) {
    auto parsed = parseInteger(options->values["--build"]);
    if (!parsed) {
      return cannot(err, "--build is not a decimal integer");
    }
    currentBuild = *parsed;
  }
  // Without --os the running system's version is used, so the result can differ from one machine
  // to another.
  platform::OperatingSystemVersion system = platform::operatingSystemVersion();
  if (options->values.count("--os")) {
    auto parsed = parseSystemVersion(options->values["--os"]);
    if (!parsed) {
      return cannot(err, "--os is not MAJOR.MINOR.PATCH");
    }
    system = *parsed;
  }
  std::string origin = options->values.count("--origin") ? options->values["--origin"]
                                                         : std::string(build::updateOrigin);
  const std::string& path = options->positional[0];
  // Too large is the first refusal of the check itself; such input is not
  // read into memory beyond the limit.
  Input input = readInput(path, UpdateTrust::maxEnvelopeBytes);
  // The refusal is printed on out like any other case name, not reported as a read error on err.
  if (input.tooLarge) {
    out << UpdateTrust::caseName(UpdateTrust::Failure::invalidEnvelope) << "\n";
    return exitRefused;
  }
  if (!input.bytes) {
    return cannot(err, "cannot read " + path);
  }
  const std::string* envelope = &*input.bytes;
  UpdateTrust::Bytes envelopeBytes = UpdateTrust::bytesOf(*envelope);
  if (manual) {
    auto checked = UpdateTrust::verifyManual(envelopeBytes, *keyBytes, currentBuild, system);
    if (!checked) {
      // Case names go to out, not err: they are the command's result, for scripts to read.
      out << UpdateTrust::caseName(checked.error()) << "\n";
      return exitRefused;
    }
    out << "ok " << describe(checked.value()) << "\n";
    return exitOk;
  }
  auto checked = UpdateTrust::verify(envelopeBytes, *keyBytes, currentBuild, system, origin);
  if (!checked) {
    out << UpdateTrust::caseName(checked.error()) << "\n";
    return exitRefused;
  }
  // For a feed manifest, the fields come from the manifest inside the verified result.
  out << "ok " << describe(checked.value().manifest()) << "\n";
  return exitOk;
}

}  // namespace

int usage(std::ostream& err) {
  err << usageText;
  return exitUsage;
}

// Returns the envelope text, or nullopt when the key cannot sign.
std::optional<std::string> makeEnvelope(std::span<const std::uint8_t> manifest,
                                        const platform::Ed25519PrivateKey& key) {
  // The signature covers the raw manifest bytes, not their base64 text.
  auto signature = key.sign(manifest);
  if (!signature) {
    return std::nullopt;
  }
  // Base64 text needs no JSON escaping.
  return "{\"manifest\":\"" + platform::base64Encode(manifest) + "\",\"signature\":\"" +
         platform::base64Encode(*signature) + "\"}\n";
}

// Only the public half is encoded, so the result is safe to print.
std::string publicKeyText(const platform::Ed25519PrivateKey& key) {
  auto bytes = key.publicKey();
  return platform::base64Encode(bytes);
}

int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  // With no command at all, the usage text goes to err with exitUsage.
  if (arguments.empty()) {
    return usage(err);
  }
  const std::string& command = arguments[0];
  int status = exitUsage;
  if (command == "keygen") {
    status = keygen(arguments, out, err);
  } else if (command == "public-key") {
    status = publicKey(arguments, out, err);
  } else if (command == "sign") {
    status = sign(arguments, out, err);
  } else if (command == "verify") {
    status = verify(arguments, out, err);
  } else if (command == "bundle-digest") {
    status = bundleDigest(arguments, out, err);
  } else if (command == "macho-check") {
    status = machOCheck(arguments, out, err);
  } else if (command == "manifest") {
    status = feedManifest(arguments, out, err);
  } else if (command == "validate-bundle") {
    status = validateBundleCommand(arguments, out, err);
  } else if (command == "--version") {
    out << "vexilo-release " << build::version << " (build " << build::buildNumber << ")\n";
    status = exitOk;
  } else if (command == "help" || command == "--help" || command == "-h") {
    out << usageText;
    status = exitOk;
  } else {
    // An unknown command returns at once, skipping the flush and the output check below.
    return usage(err);
  }
  // The flush makes buffered write failures show in the stream state before it is tested.
  out.flush();
  // Output a script cannot read (a closed pipe, a full disk) is no success.
  if (status == exitOk && !out) {
    return cannot(err, "cannot write the output");
  }
  return status;
}

}  // namespace vexilo::release
