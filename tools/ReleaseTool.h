// vexilo-release: makes release keys, signs manifests into update envelopes
// and checks envelopes the way the application will.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/Ed25519.h"

namespace vexilo::release {

// Exit statuses.
inline constexpr int exitOk = 0;
inline constexpr int exitRefused = 1;  // the input was judged and refused
inline constexpr int exitUsage = 2;    // bad arguments, or an input that could not be read

// The envelope for exactly these manifest bytes: a JSON object with the
// manifest and its Ed25519 signature, both in padded base64, and a final line
// feed. Nothing is checked here; nullopt only if signing fails.
std::optional<std::string> makeEnvelope(std::span<const std::uint8_t> manifest,
                                        const platform::Ed25519PrivateKey& key);

// The 44-character base64 text of a public key, the form the release key
// build setting takes.
std::string publicKeyText(const platform::Ed25519PrivateKey& key);

enum class KeyFileOutcome { written, exists, cannotCreate, cannotWrite };

// Writes a new private key file, mode 0600, never replacing anything at
// `path`. A file that cannot be written whole is removed again, unless the
// name no longer leads to the file created. `afterCreate` runs between the
// two steps (tests only).
KeyFileOutcome writeNewKeyFile(const std::string& path, std::string_view pem,
                               const std::function<void()>& afterCreate = {});

// Runs one command (arguments without the program name). Results go to `out`,
// diagnostics to `err`; the private key never appears in either.
int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace vexilo::release
