#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/crypto/Base64.h"
#include "platform/crypto/Ed25519.h"
#include "platform/crypto/Random.h"
#include "platform/crypto/Sha256.h"
#include "tests/support/Files.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/update_trust/FindProgram.h"

namespace vexilo::platform {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The public corpora kept in the repository (tests/data, with their notices).
fs::path dataDir() {
  return fs::path(VEXILO_TEST_DATA_DIR);
}

using test::readFile;

Bytes fromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

Bytes bytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// NIST CAVP byte-oriented vectors: "Len = bits", "Msg = hex", "MD = hex".
struct HashVector {
  std::size_t bits = 0;
  Bytes message;
  std::string digest;
};

std::vector<HashVector> readHashVectors(const fs::path& path) {
  std::vector<HashVector> vectors;
  std::istringstream in(readFile(path));
  std::string line;
  HashVector current;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.starts_with("Len = ")) {
      current = HashVector{};
      current.bits = std::stoul(line.substr(6));
    } else if (line.starts_with("Msg = ")) {
      current.message = fromHex(line.substr(6));
      current.message.resize(current.bits / 8);  // Len 0 is written as "00"
    } else if (line.starts_with("MD = ")) {
      current.digest = line.substr(5);
      vectors.push_back(current);
    }
  }
  return vectors;
}

TEST(Sha256, NISTVectorsWholeAndStreamed) {
  for (const char* file : {"SHA256ShortMsg.rsp", "SHA256LongMsg.rsp"}) {
    fs::path path = dataDir() / "sha256" / file;
    ASSERT_TRUE(fs::exists(path)) << path;
    std::vector<HashVector> vectors = readHashVectors(path);
    ASSERT_EQ(vectors.size(), 64u + (std::string(file) == "SHA256ShortMsg.rsp" ? 1u : 0u));
    for (const HashVector& v : vectors) {
      SCOPED_TRACE(std::string(file) + " Len=" + std::to_string(v.bits));
      auto whole = sha256(v.message);
      ASSERT_TRUE(whole);
      EXPECT_EQ(hexLower(*whole), v.digest);
      // Uneven pieces cross the 64-byte block boundaries in every way.
      Sha256Hasher hasher;
      std::size_t offset = 0;
      for (std::size_t piece = 1; offset < v.message.size(); piece = piece * 3 % 97 + 1) {
        std::size_t length = std::min(piece, v.message.size() - offset);
        ASSERT_TRUE(hasher.update(std::span(v.message).subspan(offset, length)));
        offset += length;
      }
      auto streamed = hasher.finish();
      ASSERT_TRUE(streamed);
      EXPECT_EQ(*streamed, *whole);
    }
  }
}

TEST(Sha256, HasherIsSpentAfterFinish) {
  Sha256Hasher hasher;
  ASSERT_TRUE(hasher.update(bytesOf("abc")));
  auto digest = hasher.finish();
  ASSERT_TRUE(digest);
  EXPECT_EQ(hexLower(*digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(hasher.update(bytesOf("d")));
  EXPECT_FALSE(hasher.finish());
}

// RFC 8032 section 7.1: keys derived, signatures reproduced and verified.
TEST(Ed25519, RFC8032Vectors) {
  fs::path path = dataDir() / "rfc8032" / "ed25519.json";
  ASSERT_TRUE(fs::exists(path)) << path;
  auto vectors = nlohmann::json::parse(readFile(path));
  ASSERT_EQ(vectors.size(), 5u);
  for (const auto& v : vectors) {
    SCOPED_TRACE(v["name"].get<std::string>());
    Bytes seed = fromHex(v["secretKey"]);
    Bytes publicKey = fromHex(v["publicKey"]);
    Bytes message = fromHex(v["message"]);
    Bytes signature = fromHex(v["signature"]);
    auto key = Ed25519PrivateKey::fromSeed(seed);
    ASSERT_TRUE(key);
    auto derived = key->publicKey();
    EXPECT_EQ(Bytes(derived.begin(), derived.end()), publicKey);
    auto made = key->sign(message);
    ASSERT_TRUE(made);
    EXPECT_EQ(Bytes(made->begin(), made->end()), signature);

    auto verifier = Ed25519PublicKey::fromRaw(publicKey);
    ASSERT_TRUE(verifier);
    EXPECT_TRUE(verifier->isValidSignature(signature, message));
    Bytes flipped = signature;
    flipped[0] ^= 0x80;
    EXPECT_FALSE(verifier->isValidSignature(flipped, message));
    Bytes otherMessage = message;
    otherMessage.push_back(0);
    EXPECT_FALSE(verifier->isValidSignature(signature, otherMessage));
    EXPECT_FALSE(verifier->isValidSignature(std::span(signature).first(63), message));
    EXPECT_FALSE(verifier->isValidSignature({}, message));
  }
}

// Wycheproof: every "valid" verifies and every "invalid" (malleable S,
// non-canonical encodings, truncated or padded signatures) does not.
TEST(Ed25519, WycheproofVectors) {
  fs::path path = dataDir() / "wycheproof" / "ed25519_test.json";
  ASSERT_TRUE(fs::exists(path)) << path;
  auto suite = nlohmann::json::parse(readFile(path));
  int tests = 0;
  for (const auto& group : suite["testGroups"]) {
    Bytes publicKey = fromHex(group["publicKey"]["pk"]);
    auto verifier = Ed25519PublicKey::fromRaw(publicKey);
    for (const auto& t : group["tests"]) {
      ++tests;
      SCOPED_TRACE("tcId " + std::to_string(t["tcId"].get<int>()) + " " +
                   t["comment"].get<std::string>());
      bool expected = t["result"] == "valid";
      bool verified = verifier && verifier->isValidSignature(fromHex(t["sig"]), fromHex(t["msg"]));
      EXPECT_EQ(verified, expected);
    }
  }
  EXPECT_EQ(tests, suite["numberOfTests"].get<int>());
}

TEST(Ed25519, PublicKeyMustBe32Bytes) {
  EXPECT_FALSE(Ed25519PublicKey::fromRaw(Bytes(31, 1)));
  EXPECT_FALSE(Ed25519PublicKey::fromRaw(Bytes(33, 1)));
  EXPECT_FALSE(Ed25519PublicKey::fromRaw({}));
}

TEST(Ed25519, GeneratedKeysSignAndSurviveTheirPEM) {
  auto key = Ed25519PrivateKey::generate();
  ASSERT_TRUE(key);
  auto other = Ed25519PrivateKey::generate();
  ASSERT_TRUE(other);
  EXPECT_NE(key->publicKey(), other->publicKey());

  auto pem = key->pem();
  ASSERT_TRUE(pem);
  EXPECT_TRUE(pem->starts_with("-----BEGIN PRIVATE KEY-----\n"));
  auto reread = Ed25519PrivateKey::fromPem(*pem);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->publicKey(), key->publicKey());

  Bytes message = bytesOf("manifest bytes");
  auto signature = reread->sign(message);
  ASSERT_TRUE(signature);
  auto verifier = Ed25519PublicKey::fromRaw(key->publicKey());
  ASSERT_TRUE(verifier);
  EXPECT_TRUE(verifier->isValidSignature(*signature, message));

  std::string copy = *pem;
  wipe(copy);
  EXPECT_TRUE(copy.empty());
}

// Keys written by the openssl command: Ed25519 is read, an encrypted key is
// refused without a passphrase prompt, another algorithm is refused.
TEST(Ed25519, ReadsOnlyUnencryptedEd25519KeysFromOpenSSL) {
  test::TempDir dir;
  std::string program = test::findProgram("openssl");
  if (program.empty()) {
    GTEST_SKIP() << "openssl command not on PATH (scripts/install-deps.sh installs it)";
  }
  auto openssl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), program);
    return test::runProcess(args).status;
  };
  std::string plain = (dir / "ed.pem").string();
  std::string locked = (dir / "locked.pem").string();
  std::string ec = (dir / "ec.pem").string();
  ASSERT_EQ(openssl({"genpkey", "-algorithm", "ed25519", "-out", plain}), 0);
  ASSERT_EQ(openssl({"genpkey", "-algorithm", "ed25519", "-aes-256-cbc", "-pass", "pass:secret",
                     "-out", locked}),
            0);
  ASSERT_EQ(
      openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", ec}),
      0);

  auto key = Ed25519PrivateKey::fromPem(readFile(plain));
  ASSERT_TRUE(key);
  // The public half openssl derives is the same 32 bytes (last of the DER).
  auto der = test::runProcess({program, "pkey", "-in", plain, "-pubout", "-outform", "DER"});
  ASSERT_EQ(der.status, 0);
  ASSERT_GE(der.out.size(), 32u);
  Bytes fromOpenSSL(der.out.end() - 32, der.out.end());
  auto derived = key->publicKey();
  EXPECT_EQ(Bytes(derived.begin(), derived.end()), fromOpenSSL);

  EXPECT_FALSE(Ed25519PrivateKey::fromPem(readFile(locked)));
  EXPECT_FALSE(Ed25519PrivateKey::fromPem(readFile(ec)));
  EXPECT_FALSE(Ed25519PrivateKey::fromPem("not a key"));
  EXPECT_FALSE(Ed25519PrivateKey::fromPem(""));
}

TEST(Base64, RFC4648VectorsBothWays) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(base64Encode(bytesOf(plain)), encoded);
    auto decoded = base64Decode(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bytesOf(plain));
  }
  Bytes all(256);
  for (int i = 0; i < 256; ++i) {
    all[i] = static_cast<std::uint8_t>(i);
  }
  EXPECT_EQ(base64Decode(base64Encode(all)), all);
  // Longer than one internal encoding chunk, and not a multiple of three.
  Bytes large(200'001, 0xa5);
  EXPECT_EQ(base64Decode(base64Encode(large)), large);
}

TEST(Base64, StrictDecodingRefusesEverythingElse) {
  const char* refused[] = {
      "Zg",          // padding missing
      "Zg=",         // padding incomplete
      "Zg===",       // too much padding
      "Z===",        // three pads
      "Zm9v\nYmFy",  // line break
      "Zm9v YmFy",   // space
      " Zm9v",       // leading space
      "Zm9v\n",      // trailing line break
      "Zg==Zg==",    // padding inside
      "Z=g=",        // padding between characters
      "Zm9-",        // URL-safe alphabet
      "Zm9_",        // URL-safe alphabet
      "Zm9*",        // outside any alphabet
      "====",        // nothing but padding
      "Zm9vYmFy=",   // length not a multiple of four
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base64Decode(text));
  }
}

TEST(Random, FreshBytesOfTheRequestedLength) {
  auto first = randomBytes(32);
  auto second = randomBytes(32);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 32u);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(randomBytes(0)->size(), 0u);
}

}  // namespace
}  // namespace vexilo::platform
