#include "update/check/UpdateTrust.h"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include "platform/crypto/Base64.h"
#include "platform/crypto/Ed25519.h"
#include "platform/url/UrlComponents.h"
#include "update/check/JSONScanner.h"

namespace vexilo::UpdateTrust {

namespace {

using nlohmann::json;

// One row per case, in code order.
constexpr std::array<std::string_view, 10> caseNames = {
    "invalidEnvelope", "invalidSignature",  "invalidManifest", "invalidURL",    "staleBuild",
    "invalidDigest",   "archiveUnreadable", "digestMismatch",  "buildMismatch", "incompatibleOS",
};

struct Envelope {
  std::string manifest;
  std::string signature;
};

using VersionComponents = std::array<long, 3>;

std::string_view textOf(Bytes bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Parses a document that already passed the strict scan, so the syntax is
// known to be good; the result is still checked rather than trusted.
std::optional<json> parseObject(std::string_view text) {
  json document = json::parse(text.begin(), text.end(), nullptr, false);
  if (!document.is_object()) {
    return std::nullopt;
  }
  return document;
}

// Record fields are required and typed: a missing member, a null or a value
// of another JSON type does not decode.
std::optional<std::string> stringField(const json& object, const char* key) {
  auto member = object.find(key);
  if (member == object.end() || !member->is_string()) {
    return std::nullopt;
  }
  return member->get<std::string>();
}

std::optional<std::int64_t> integerField(const json& object, const char* key) {
  auto member = object.find(key);
  if (member == object.end()) {
    return std::nullopt;
  }
  if (member->is_number_unsigned()) {
    auto value = member->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
  }
  if (member->is_number_integer()) {
    return member->get<std::int64_t>();
  }
  return std::nullopt;
}

std::optional<Envelope> decodeEnvelope(std::string_view text) {
  std::optional<json> object = parseObject(text);
  if (!object) {
    return std::nullopt;
  }
  std::optional<std::string> manifest = stringField(*object, "manifest");
  std::optional<std::string> signature = stringField(*object, "signature");
  if (!manifest || !signature) {
    return std::nullopt;
  }
  return Envelope{std::move(*manifest), std::move(*signature)};
}

// Keeps a field that decoded; false when it did not.
template <typename Value>
bool store(std::optional<Value> decoded, Value& field) {
  if (!decoded) {
    return false;
  }
  field = std::move(*decoded);
  return true;
}

// The fields every manifest kind carries; both records name them alike.
template <typename Record>
bool readCommonFields(const json& object, Record& record) {
  return store(integerField(object, "schema"), record.schema) &&
         store(stringField(object, "type"), record.type) &&
         store(stringField(object, "version"), record.version) &&
         store(integerField(object, "build"), record.build) &&
         store(stringField(object, "bundleID"), record.bundleID) &&
         store(stringField(object, "bundleSHA256"), record.bundleSHA256) &&
         store(stringField(object, "minOS"), record.minOS);
}

// What only the feed's manifest carries: where the archive is and what it is.
bool readOwnFields(const json& object, Manifest& manifest) {
  return store(stringField(object, "url"), manifest.url) &&
         store(stringField(object, "sha256"), manifest.sha256) &&
         store(stringField(object, "notes"), manifest.notes);
}

bool readOwnFields(const json&, ManualManifest&) {
  return true;
}

// A manifest decodes only when every field of its kind does.
template <typename Record>
std::optional<Record> decodeManifest(std::string_view text) {
  std::optional<json> object = parseObject(text);
  if (!object) {
    return std::nullopt;
  }
  Record record;
  if (!readCommonFields(*object, record) || !readOwnFields(*object, record)) {
    return std::nullopt;
  }
  return record;
}

bool isDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

std::optional<VersionComponents> versionComponents(std::string_view text) {
  VersionComponents components = {0, 0, 0};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view piece =
        text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    if (count == components.size()) {
      return std::nullopt;
    }
    // Nine digits at most, so every component fits without overflow.
    if (piece.empty() || piece.size() > 9 || !isDigits(piece)) {
      return std::nullopt;
    }
    long value = 0;
    std::from_chars(piece.data(), piece.data() + piece.size(), value);
    components[count++] = value;
    if (dot == std::string_view::npos) {
      return components;
    }
    start = dot + 1;
  }
}

Result<void, Failure> validateDigest(std::string_view text) {
  if (text.size() != 64) {
    return Failure::invalidDigest;
  }
  for (char c : text) {
    bool lowerHex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!lowerHex) {
      return Failure::invalidDigest;
    }
  }
  return {};
}

Result<std::vector<std::uint8_t>, Failure> signedMessage(Bytes envelope, Bytes publicKey) {
  if (envelope.size() > maxEnvelopeBytes) {
    return Failure::invalidEnvelope;
  }
  // A key of the wrong length is a broken trust anchor, not a bad signature.
  if (publicKey.size() != publicKeyBytes) {
    return Failure::invalidEnvelope;
  }
  JSONScanner scanner(textOf(envelope));
  if (!scanner.scan()) {
    return Failure::invalidEnvelope;
  }
  std::optional<Envelope> decoded = decodeEnvelope(textOf(envelope));
  if (!decoded) {
    return Failure::invalidEnvelope;
  }
  auto manifest = platform::base64Decode(decoded->manifest);
  if (!manifest || manifest->size() > maxManifestBytes) {
    return Failure::invalidEnvelope;
  }
  auto signature = platform::base64Decode(decoded->signature);
  if (!signature || signature->size() != signatureBytes) {
    return Failure::invalidEnvelope;
  }
  auto key = platform::Ed25519PublicKey::fromRaw(publicKey);
  if (!key) {
    return Failure::invalidEnvelope;
  }
  // The signed message is the manifest bytes exactly as sent: no prefix and
  // no re-encoding, so any change to them, white space included, is caught.
  if (!key->isValidSignature(*signature, *manifest)) {
    return Failure::invalidSignature;
  }
  return std::move(*manifest);
}

std::optional<std::string> rootScalar(const JSONScanner& scanner, const char* key) {
  auto entry = scanner.rootScalars().find(key);
  if (entry == scanner.rootScalars().end()) {
    return std::nullopt;
  }
  return entry->second;
}

Result<void, Failure> validateCommon(std::string_view manifest, std::int64_t schema,
                                     const std::string& type, std::string_view expectedType,
                                     const std::string& version, std::int64_t build,
                                     const std::string& bundleID, const std::string& bundleSHA256,
                                     const std::string& minOS, std::int64_t currentBuild,
                                     platform::OperatingSystemVersion operatingSystem) {
  JSONScanner scanner(manifest);
  if (!scanner.scan()) {
    return Failure::invalidManifest;
  }
  // Decoding reads 1.0 and 1e0 as 1; only the token as written tells them
  // apart, and the format allows exactly one spelling.
  if (rootScalar(scanner, "schema") != "1" || schema != 1) {
    return Failure::invalidManifest;
  }
  if (type != expectedType) {
    return Failure::invalidManifest;
  }
  std::optional<std::string> buildToken = rootScalar(scanner, "build");
  if (!buildToken || buildToken->empty() || !isDigits(*buildToken)) {
    return Failure::invalidManifest;
  }
  if (build < 1 || build > maxBuild) {
    return Failure::invalidManifest;
  }
  if (currentBuild < 0) {
    return Failure::invalidManifest;
  }
  std::optional<VersionComponents> versionParts = versionComponents(version);
  std::optional<VersionComponents> minimum = versionComponents(minOS);
  if (!versionParts || !minimum) {
    return Failure::invalidManifest;
  }
  if (bundleID != vexilo::build::applicationBundleID) {
    return Failure::invalidManifest;
  }
  if (auto digest = validateDigest(bundleSHA256); !digest) {
    return digest.error();
  }
  VersionComponents running = {operatingSystem.major, operatingSystem.minor, operatingSystem.patch};
  if (running < *minimum) {
    return Failure::incompatibleOS;
  }
  if (currentBuild >= build) {
    return Failure::staleBuild;
  }
  return {};
}

std::string lowercasedASCII(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// The port a connection would use: the written one, else https's 443.
std::optional<long> effectivePort(const platform::UrlComponents& parts) {
  if (!parts.port) {
    return 443;
  }
  long port = 0;
  const std::string& text = *parts.port;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return port;
}

}  // namespace

std::string_view caseName(Failure failure) {
  auto index = static_cast<std::size_t>(failure);
  if (index >= caseNames.size()) {
    return "unknown";
  }
  return caseNames[index];
}

Result<void, Failure> requireHTTPS(std::string_view url) {
  std::optional<platform::UrlComponents> parts = platform::urlComponents(url);
  if (!parts) {
    return Failure::invalidURL;
  }
  if (!parts->scheme || lowercasedASCII(*parts->scheme) != "https") {
    return Failure::invalidURL;
  }
  if (!parts->host || parts->host->empty()) {
    return Failure::invalidURL;
  }
  // Credentials in an address end up in logs and in the request; a fragment
  // has no meaning for a download and hides text from readers of the address.
  if (parts->user || parts->password) {
    return Failure::invalidURL;
  }
  if (parts->fragment) {
    return Failure::invalidURL;
  }
  // The parser has no base to resolve against, so a relative reference never
  // got this far.
  return {};
}

namespace {

// What both manifest kinds go through first: the signed bytes, scanned
// strictly, decoded into their record and held to the shared field rules.
template <typename Record>
struct CheckedManifest {
  std::vector<std::uint8_t> bytes;
  Record record;
};

template <typename Record>
Result<CheckedManifest<Record>, Failure> checkedManifest(
    Bytes envelope, Bytes publicKey, std::string_view expectedType, std::int64_t currentBuild,
    platform::OperatingSystemVersion operatingSystem) {
  auto message = signedMessage(envelope, publicKey);
  if (!message) {
    return message.error();
  }
  std::string_view text = textOf(message.value());
  JSONScanner scanner(text);
  if (!scanner.scan()) {
    return Failure::invalidManifest;
  }
  std::optional<Record> record = decodeManifest<Record>(text);
  if (!record) {
    return Failure::invalidManifest;
  }
  if (auto common = validateCommon(
          text, record->schema, record->type, expectedType, record->version, record->build,
          record->bundleID, record->bundleSHA256, record->minOS, currentBuild, operatingSystem);
      !common) {
    return common.error();
  }
  return CheckedManifest<Record>{std::move(message).value(), std::move(*record)};
}

}  // namespace

Result<VerifiedUpdate, Failure> verify(Bytes envelope, Bytes publicKey, std::int64_t currentBuild,
                                       platform::OperatingSystemVersion operatingSystem,
                                       std::string_view allowedOrigin) {
  auto checked = checkedManifest<Manifest>(envelope, publicKey, feedManifestType, currentBuild,
                                           operatingSystem);
  if (!checked) {
    return checked.error();
  }
  std::optional<Manifest> manifest = std::move(checked).value().record;
  if (manifest->notes.size() > maxNotesBytes) {
    return Failure::invalidManifest;
  }
  if (auto digest = validateDigest(manifest->sha256); !digest) {
    return digest.error();
  }
  std::optional<platform::UrlComponents> archive = platform::urlComponents(manifest->url);
  if (!archive) {
    return Failure::invalidURL;
  }
  if (!requireHTTPS(manifest->url) || !requireHTTPS(allowedOrigin)) {
    return Failure::invalidURL;
  }
  std::optional<platform::UrlComponents> origin = platform::urlComponents(allowedOrigin);
  if (!origin) {
    return Failure::invalidURL;
  }
  // Host and port decide where the archive comes from; path and query are
  // the vendor's to choose.
  if (!archive->host || !origin->host ||
      lowercasedASCII(*archive->host) != lowercasedASCII(*origin->host)) {
    return Failure::invalidURL;
  }
  std::optional<long> archivePort = effectivePort(*archive);
  std::optional<long> originPort = effectivePort(*origin);
  if (!archivePort || !originPort || *archivePort != *originPort) {
    return Failure::invalidURL;
  }
  std::string archiveURL = manifest->url;
  return VerifiedUpdate(std::move(*manifest), std::move(archiveURL));
}

Result<ManualManifest, Failure> verifyManual(Bytes envelope, Bytes publicKey,
                                             std::int64_t currentBuild,
                                             platform::OperatingSystemVersion operatingSystem) {
  auto checked = checkedManifest<ManualManifest>(envelope, publicKey, manualManifestType,
                                                 currentBuild, operatingSystem);
  if (!checked) {
    return checked.error();
  }
  std::string_view manifestText = textOf(checked->bytes);
  std::optional<ManualManifest> manifest = checked->record;
  // A manual manifest is a closed record: an extra key would be data that
  // some reader might act on without it ever being checked here.
  std::optional<json> object = parseObject(manifestText);
  if (!object) {
    return Failure::invalidManifest;
  }
  static const std::set<std::string> expectedKeys = {"schema",   "type",         "version", "build",
                                                     "bundleID", "bundleSHA256", "minOS"};
  std::set<std::string> keys;
  for (const auto& member : object->items()) {
    keys.insert(member.key());
  }
  if (keys != expectedKeys) {
    return Failure::invalidManifest;
  }
  return std::move(*manifest);
}

Result<void, Failure> verifyStagedBuild(std::string_view build, const VerifiedUpdate& update) {
  if (build != std::to_string(update.manifest().build)) {
    return Failure::buildMismatch;
  }
  return {};
}

}  // namespace vexilo::UpdateTrust
