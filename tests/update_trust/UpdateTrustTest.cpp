#include "update/check/UpdateTrust.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/update_trust/EnvelopeKit.h"

namespace vexilo::test {
namespace {

using UpdateTrust::Failure;

// Everything one call of verify() takes, with the values of an ordinary
// check: installed build 36 on system 14.2.1, origin updates.example.com.
struct Check {
  std::string envelope;
  std::vector<std::uint8_t> key = testPublicKey();
  std::int64_t currentBuild = 36;
  platform::OperatingSystemVersion system{14, 2, 1};
  std::string origin = "https://updates.example.com";
};

Result<UpdateTrust::VerifiedUpdate, Failure> verify(const Check& check) {
  return UpdateTrust::verify(UpdateTrust::bytesOf(check.envelope), check.key, check.currentBuild,
                             check.system, check.origin);
}

std::string outcome(const Check& check) {
  auto result = verify(check);
  return result ? "ok" : std::string(UpdateTrust::caseName(result.error()));
}

Check signedManifest(const ManifestText& manifest) {
  return Check{envelopeFor(manifest.text())};
}

Check signedManifestText(const std::string& text) {
  return Check{envelopeFor(text)};
}

// An envelope whose two members are written by hand (raw JSON values).
Check wrapped(const std::string& manifestRaw, const std::string& signatureRaw) {
  return Check{"{\"manifest\":" + manifestRaw + ",\"signature\":" + signatureRaw + "}"};
}

std::string quotedBase64(const std::string& text) {
  return "\"" + text + "\"";
}

const std::string& goodManifest() {
  static const std::string text = ManifestText::feed().text();
  return text;
}

// A value nested `levels` below the root object, inside arrays.
std::string nestedValue(int levels) {
  return repeated('[', levels - 1) + "1" + repeated(']', levels - 1);
}

// The manifest padded with an ignored member to exactly `size` bytes.
std::string manifestOfSize(std::size_t size) {
  ManifestText manifest = ManifestText::feed();
  manifest.setString("padding", "");
  std::string base = manifest.text();
  manifest.setString("padding", repeated('x', size - base.size()));
  return manifest.text();
}

// The envelope of the good manifest padded with an ignored member to exactly
// `size` bytes.
std::string envelopeOfSize(std::size_t size) {
  std::string prefix = "{\"manifest\":" + quotedBase64(manifestText64(goodManifest())) +
                       ",\"signature\":" + quotedBase64(signatureText(goodManifest())) +
                       ",\"padding\":\"";
  std::string suffix = "\"}";
  return prefix + repeated('x', size - prefix.size() - suffix.size()) + suffix;
}

TEST(UpdateTrustVerify, AcceptsTheReleaseToolsEnvelopeAndReturnsTheManifest) {
  auto result = verify(signedManifest(ManifestText::feed()));
  ASSERT_TRUE(result) << UpdateTrust::caseName(result.error());
  const UpdateTrust::Manifest& m = result->manifest();
  EXPECT_EQ(m.schema, 1);
  EXPECT_EQ(m.type, "ota-dmg-v1");
  EXPECT_EQ(m.version, "2.7.4");
  EXPECT_EQ(m.build, 37);
  EXPECT_EQ(m.url, "https://updates.example.com/Vexilo-2.7.4.dmg");
  EXPECT_EQ(m.sha256, kArchiveDigest);
  EXPECT_EQ(m.bundleSHA256, kBundleDigest);
  EXPECT_EQ(m.bundleID, build::applicationBundleID);
  EXPECT_EQ(m.notes, "Исправлена смена раскладки");
  EXPECT_EQ(m.minOS, "13.0");
  EXPECT_EQ(result->archiveURL(), "https://updates.example.com/Vexilo-2.7.4.dmg");
}

TEST(UpdateTrustVerify, DefaultsAreTheBuiltInOriginAndTheRunningSystem) {
  // minOS 0 runs anywhere; the archive sits on the built-in origin.
  std::string url = std::string(build::updateOrigin) + "/Vexilo.dmg";
  std::string envelope =
      envelopeFor(ManifestText::feed().setString("url", url).setString("minOS", "0").text());
  auto result = UpdateTrust::verify(UpdateTrust::bytesOf(envelope), testPublicKey(), 0);
  ASSERT_TRUE(result) << UpdateTrust::caseName(result.error());
  EXPECT_EQ(result->archiveURL(), url);

  // A system far in the future is newer than the running one.
  std::string future = envelopeFor(
      ManifestText::feed().setString("url", url).setString("minOS", "999999999").text());
  auto refused = UpdateTrust::verify(UpdateTrust::bytesOf(future), testPublicKey(), 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Failure::incompatibleOS);
}

// One crafted input per refusal, in the order the checks run.
struct Refusal {
  const char* name;
  std::function<Check()> make;
  Failure expected;
};

void PrintTo(const Refusal& refusal, std::ostream* os) {
  *os << refusal.name;
}

const std::vector<Refusal>& refusals() {
  static const std::vector<Refusal> table = {
      // The envelope and its signature.
      {"envelopeOneByteTooLarge", [] { return Check{envelopeOfSize(1'048'577)}; },
       Failure::invalidEnvelope},
      {"key31BytesGoodSignature",
       [] {
         Check c = signedManifest(ManifestText::feed());
         c.key.pop_back();
         return c;
       },
       Failure::invalidEnvelope},
      {"key33BytesGoodSignature",
       [] {
         Check c = signedManifest(ManifestText::feed());
         c.key.push_back(0);
         return c;
       },
       Failure::invalidEnvelope},
      {"keyAbsent",
       [] {
         Check c = signedManifest(ManifestText::feed());
         c.key.clear();
         return c;
       },
       Failure::invalidEnvelope},
      {"envelopeNotJSON", [] { return Check{"manifest=abc"}; }, Failure::invalidEnvelope},
      {"envelopeIsArray",
       [] {
         return Check{"[" + quotedBase64(manifestText64(goodManifest())) + "," +
                      quotedBase64(signatureText(goodManifest())) + "]"};
       },
       Failure::invalidEnvelope},
      {"envelopeRepeatsManifestKey",
       [] {
         Check c = wrapped(quotedBase64(manifestText64(goodManifest())),
                           quotedBase64(signatureText(goodManifest())));
         c.envelope.insert(1, "\"manifest\":\"e30=\",");
         return c;
       },
       Failure::invalidEnvelope},
      {"envelopeRepeatsKeyWrittenWithEscape",
       [] {
         Check c = wrapped(quotedBase64(manifestText64(goodManifest())),
                           quotedBase64(signatureText(goodManifest())));
         c.envelope.insert(1, "\"\\u006danifest\":\"e30=\",");
         return c;
       },
       Failure::invalidEnvelope},
      {"envelopeWithTrailingText",
       [] {
         Check c = signedManifest(ManifestText::feed());
         c.envelope += "x";
         return c;
       },
       Failure::invalidEnvelope},
      {"envelopeWithoutManifest",
       [] { return Check{"{\"signature\":" + quotedBase64(signatureText(goodManifest())) + "}"}; },
       Failure::invalidEnvelope},
      {"envelopeWithoutSignature",
       [] { return Check{"{\"manifest\":" + quotedBase64(manifestText64(goodManifest())) + "}"}; },
       Failure::invalidEnvelope},
      {"manifestNotAString",
       [] { return wrapped("{}", quotedBase64(signatureText(goodManifest()))); },
       Failure::invalidEnvelope},
      {"signatureNull",
       [] { return wrapped(quotedBase64(manifestText64(goodManifest())), "null"); },
       Failure::invalidEnvelope},
      {"manifestBase64WithLineBreak",
       [] {
         std::string text = manifestText64(goodManifest());
         text.insert(76, "\\n");
         return wrapped(quotedBase64(text), quotedBase64(signatureText(goodManifest())));
       },
       Failure::invalidEnvelope},
      {"manifestBase64WithoutPadding",
       [] {
         // 10 bytes: the last group needs "==".
         std::string manifest = "{\"a\": 1 }";
         manifest += " ";
         std::string text = manifestText64(manifest);
         text.resize(text.find('='));
         return wrapped(quotedBase64(text), quotedBase64(signatureText(manifest)));
       },
       Failure::invalidEnvelope},
      {"manifestBase64UrlSafeAlphabet",
       [] {
         std::string text = manifestText64(goodManifest());
         std::replace(text.begin(), text.end(), '+', '-');
         std::replace(text.begin(), text.end(), '/', '_');
         text[0] = '-';
         return wrapped(quotedBase64(text), quotedBase64(signatureText(goodManifest())));
       },
       Failure::invalidEnvelope},
      {"manifestOneByteTooLarge",
       [] {
         std::string manifest = manifestOfSize(524'289);
         return wrapped(quotedBase64(manifestText64(manifest)),
                        quotedBase64(signatureText(manifest)));
       },
       Failure::invalidEnvelope},
      {"signature63Bytes",
       [] {
         auto signature = *testKey().sign(UpdateTrust::bytesOf(goodManifest()));
         return wrapped(quotedBase64(manifestText64(goodManifest())),
                        quotedBase64(platform::base64Encode(
                            std::span<const std::uint8_t>(signature).first(63))));
       },
       Failure::invalidEnvelope},
      {"signature65Bytes",
       [] {
         auto signature = *testKey().sign(UpdateTrust::bytesOf(goodManifest()));
         std::vector<std::uint8_t> longer(signature.begin(), signature.end());
         longer.push_back(0);
         return wrapped(quotedBase64(manifestText64(goodManifest())),
                        quotedBase64(platform::base64Encode(longer)));
       },
       Failure::invalidEnvelope},
      {"signatureOneBitFlipped",
       [] {
         auto signature = *testKey().sign(UpdateTrust::bytesOf(goodManifest()));
         signature[10] ^= 0x01;
         return wrapped(quotedBase64(manifestText64(goodManifest())),
                        quotedBase64(platform::base64Encode(signature)));
       },
       Failure::invalidSignature},
      {"manifestWhitespaceChangedAfterSigning",
       [] {
         std::string changed = goodManifest() + " ";
         return wrapped(quotedBase64(manifestText64(changed)),
                        quotedBase64(signatureText(goodManifest())));
       },
       Failure::invalidSignature},
      {"signedByAnotherKey",
       [] {
         auto other = *platform::Ed25519PrivateKey::generate();
         return Check{envelopeFor(goodManifest(), other)};
       },
       Failure::invalidSignature},
      {"garbageKey",
       [] {
         Check c = signedManifest(ManifestText::feed());
         c.key.assign(32, 0xff);
         return c;
       },
       Failure::invalidSignature},
      // The manifest document.
      {"manifestIsArray", [] { return signedManifestText("[1]"); }, Failure::invalidManifest},
      {"manifestStartsWithByteOrderMark",
       [] { return signedManifestText("\xEF\xBB\xBF" + goodManifest()); },
       Failure::invalidManifest},
      {"manifestWithTrailingText", [] { return signedManifestText(goodManifest() + " {}"); },
       Failure::invalidManifest},
      {"manifestRepeatsBuild",
       [] { return signedManifest(ManifestText::feed().append("build", "38")); },
       Failure::invalidManifest},
      {"manifestRepeatsKeyInNestedObject",
       [] { return signedManifest(ManifestText::feed().set("extra", "{\"a\": 1, \"a\": 2}")); },
       Failure::invalidManifest},
      {"manifestNestedTooDeep",
       [] { return signedManifest(ManifestText::feed().set("extra", nestedValue(65))); },
       Failure::invalidManifest},
      {"manifestInvalidUTF8",
       [] { return signedManifest(ManifestText::feed().set("notes", "\"\xC3\x28\"")); },
       Failure::invalidManifest},
      {"notesNull", [] { return signedManifest(ManifestText::feed().set("notes", "null")); },
       Failure::invalidManifest},
      {"buildAsString", [] { return signedManifest(ManifestText::feed().set("build", "\"37\"")); },
       Failure::invalidManifest},
      {"schemaWrittenAsFraction",
       [] { return signedManifest(ManifestText::feed().set("schema", "1.0")); },
       Failure::invalidManifest},
      {"schemaWrittenWithExponent",
       [] { return signedManifest(ManifestText::feed().set("schema", "1e0")); },
       Failure::invalidManifest},
      {"schemaAsString", [] { return signedManifest(ManifestText::feed().set("schema", "\"1\"")); },
       Failure::invalidManifest},
      {"schema2", [] { return signedManifest(ManifestText::feed().set("schema", "2")); },
       Failure::invalidManifest},
      {"typeManual",
       [] { return signedManifest(ManifestText::feed().setString("type", "manual-bundle-v1")); },
       Failure::invalidManifest},
      {"build0", [] { return signedManifest(ManifestText::feed().set("build", "0")); },
       Failure::invalidManifest},
      {"buildNegative", [] { return signedManifest(ManifestText::feed().set("build", "-5")); },
       Failure::invalidManifest},
      {"buildAboveInt32",
       [] { return signedManifest(ManifestText::feed().set("build", "2147483648")); },
       Failure::invalidManifest},
      {"buildAboveInt64",
       [] { return signedManifest(ManifestText::feed().set("build", "92233720368547758070")); },
       Failure::invalidManifest},
      {"buildWrittenAsFraction",
       [] { return signedManifest(ManifestText::feed().set("build", "37.0")); },
       Failure::invalidManifest},
      {"installedBuildNegative",
       [] {
         Check c = signedManifest(ManifestText::feed());
         c.currentBuild = -1;
         return c;
       },
       Failure::invalidManifest},
      {"versionFourGroups",
       [] { return signedManifest(ManifestText::feed().setString("version", "2.7.3.1")); },
       Failure::invalidManifest},
      {"versionEmptyGroup",
       [] { return signedManifest(ManifestText::feed().setString("version", "2..3")); },
       Failure::invalidManifest},
      {"versionLeadingDot",
       [] { return signedManifest(ManifestText::feed().setString("version", ".2")); },
       Failure::invalidManifest},
      {"versionTenDigits",
       [] { return signedManifest(ManifestText::feed().setString("version", "1234567890")); },
       Failure::invalidManifest},
      {"versionWithLetter",
       [] { return signedManifest(ManifestText::feed().setString("version", "v2")); },
       Failure::invalidManifest},
      {"minOSEmpty", [] { return signedManifest(ManifestText::feed().setString("minOS", "")); },
       Failure::invalidManifest},
      {"bundleIDForeign",
       [] {
         return signedManifest(ManifestText::feed().setString("bundleID", "com.example.other"));
       },
       Failure::invalidManifest},
      {"bundleSHA256UpperCase",
       [] {
         std::string upper = kBundleDigest;
         std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
         return signedManifest(ManifestText::feed().setString("bundleSHA256", upper));
       },
       Failure::invalidDigest},
      {"systemOlderThanMinOS",
       [] { return signedManifest(ManifestText::feed().setString("minOS", "14.3")); },
       Failure::incompatibleOS},
      {"buildEqualToInstalled",
       [] { return signedManifest(ManifestText::feed().set("build", "36")); }, Failure::staleBuild},
      {"notesOneByteTooLong",
       [] {
         return signedManifest(ManifestText::feed().setString("notes", repeated('n', 32'769)));
       },
       Failure::invalidManifest},
      {"sha256UpperCase",
       [] {
         std::string upper = kArchiveDigest;
         std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
         return signedManifest(ManifestText::feed().setString("sha256", upper));
       },
       Failure::invalidDigest},
      {"sha256With63Digits",
       [] {
         return signedManifest(ManifestText::feed().setString("sha256", kArchiveDigest.substr(1)));
       },
       Failure::invalidDigest},
      // The archive address.
      {"urlNotAnAddress",
       [] { return signedManifest(ManifestText::feed().setString("url", "not an address")); },
       Failure::invalidURL},
      {"urlRelative",
       [] { return signedManifest(ManifestText::feed().setString("url", "/Vexilo-2.7.4.dmg")); },
       Failure::invalidURL},
      {"urlWithoutAuthority",
       [] {
         return signedManifest(
             ManifestText::feed().setString("url", "https:/updates.example.com/V.dmg"));
       },
       Failure::invalidURL},
      {"urlWithEmptyAuthority",
       [] {
         return signedManifest(
             ManifestText::feed().setString("url", "https:///updates.example.com/V.dmg"));
       },
       Failure::invalidURL},
      {"urlHTTP",
       [] {
         return signedManifest(
             ManifestText::feed().setString("url", "http://updates.example.com/V.dmg"));
       },
       Failure::invalidURL},
      {"urlWithUser",
       [] {
         return signedManifest(
             ManifestText::feed().setString("url", "https://u@updates.example.com/V.dmg"));
       },
       Failure::invalidURL},
      {"urlWithPassword",
       [] {
         return signedManifest(
             ManifestText::feed().setString("url", "https://:p@updates.example.com/V.dmg"));
       },
       Failure::invalidURL},
      {"urlWithFragment",
       [] {
         return signedManifest(
             ManifestText::feed().setString("url", "https://updates.example.com/V.dmg#x"));
       },
       Failure::invalidURL},
      {"urlWithEmptyFragment",
       [] {
         return signedManifest(
             ManifestText::feed().setString("url", "https://updates.example.com/V.dmg#"));
       },
       Failure::invalidURL},
      {"urlWithNUL",
       [] {
         return signedManifest(ManifestText::feed().set(
             "url", "\"https://updates.example.com/V.dmg\\u0000@evil.example\""));
       },
       Failure::invalidURL},
      {"urlOnAnotherHost",
       [] {
         return signedManifest(
             ManifestText::feed().setString("url", "https://updates.example.com.evil.test/V.dmg"));
       },
       Failure::invalidURL},
      {"urlOnAnotherPort",
       [] {
         return signedManifest(
             ManifestText::feed().setString("url", "https://updates.example.com:8443/V.dmg"));
       },
       Failure::invalidURL},
      {"originNotHTTPS",
       [] {
         Check c = signedManifest(ManifestText::feed());
         c.origin = "http://updates.example.com";
         return c;
       },
       Failure::invalidURL},
      {"originWithPortTheURLLacks",
       [] {
         Check c = signedManifest(ManifestText::feed());
         c.origin = "https://updates.example.com:8443";
         return c;
       },
       Failure::invalidURL},
  };
  return table;
}

class UpdateTrustRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(UpdateTrustRefusal, GivesItsCase) {
  auto result = verify(GetParam().make());
  ASSERT_FALSE(result) << "accepted";
  EXPECT_EQ(UpdateTrust::caseName(result.error()), UpdateTrust::caseName(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Envelope, UpdateTrustRefusal, ::testing::ValuesIn(refusals()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateTrustVerify, EveryFeedKeyIsRequired) {
  for (const char* key : {"schema", "type", "version", "build", "url", "sha256", "bundleSHA256",
                          "bundleID", "notes", "minOS"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(outcome(signedManifest(ManifestText::feed().remove(key))), "invalidManifest");
  }
}

// The first failing check decides, so a manifest with two faults names the
// earlier one.
TEST(UpdateTrustVerify, FirstFailingCheckDecides) {
  struct Case {
    const char* name;
    Check check;
    const char* expected;
  };
  auto stale = [] { return ManifestText::feed().set("build", "30"); };
  Check shortKeyBadManifest = signedManifestText("[broken");
  shortKeyBadManifest.key.resize(31);
  Check badSignatureBadManifest =
      wrapped(quotedBase64(manifestText64("[broken")), quotedBase64(signatureText(goodManifest())));
  const Case cases[] = {
      {"shortKeyBeatsBrokenManifest", shortKeyBadManifest, "invalidEnvelope"},
      {"badSignatureBeatsBrokenManifest", badSignatureBadManifest, "invalidSignature"},
      {"foreignBundleBeatsBadBundleDigest",
       signedManifest(ManifestText::feed()
                          .setString("bundleID", "com.example.other")
                          .setString("bundleSHA256", "x")),
       "invalidManifest"},
      {"badBundleDigestBeatsStale", signedManifest(stale().setString("bundleSHA256", "ABC")),
       "invalidDigest"},
      {"newerSystemBeatsStale", signedManifest(stale().setString("minOS", "15")), "incompatibleOS"},
      {"newerSystemBeatsBadURL",
       signedManifest(ManifestText::feed().setString("minOS", "15").setString("url", "http://x")),
       "incompatibleOS"},
      {"staleBeatsLongNotes", signedManifest(stale().setString("notes", repeated('n', 40'000))),
       "staleBuild"},
      {"staleBeatsBadArchiveDigest", signedManifest(stale().setString("sha256", "ABC")),
       "staleBuild"},
      {"longNotesBeatBadArchiveDigest",
       signedManifest(
           ManifestText::feed().setString("notes", repeated('n', 40'000)).setString("sha256", "x")),
       "invalidManifest"},
      {"badArchiveDigestBeatsBadURL",
       signedManifest(ManifestText::feed().setString("sha256", "x").setString("url", "http://x")),
       "invalidDigest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.check), c.expected);
  }
}

TEST(UpdateTrustVerify, LimitsAreInclusive) {
  struct Case {
    const char* name;
    Check check;
    const char* expected;
  };
  Check installedJustBelow = signedManifest(ManifestText::feed().set("build", "2147483647"));
  installedJustBelow.currentBuild = 2147483646;
  auto withSystem = [](Check c, platform::OperatingSystemVersion system) {
    c.system = system;
    return c;
  };
  const Case cases[] = {
      {"envelopeAtLimit", Check{envelopeOfSize(1'048'576)}, "ok"},
      {"envelopeOverLimit", Check{envelopeOfSize(1'048'577)}, "invalidEnvelope"},
      {"manifestAtLimit", Check{envelopeFor(manifestOfSize(524'288))}, "ok"},
      {"manifestOverLimit", Check{envelopeFor(manifestOfSize(524'289))}, "invalidEnvelope"},
      {"notesAtLimit",
       signedManifest(ManifestText::feed().setString("notes", repeated('n', 32'768))), "ok"},
      {"notesAtLimitInCyrillic",
       signedManifest(ManifestText::feed().setString(
           "notes",
           [] {
             std::string text;
             for (int i = 0; i < 16'384; ++i) {
               text += "ж";  // two bytes each: the limit counts bytes, not letters
             }
             return text;
           }())),
       "ok"},
      {"notesOverLimit",
       signedManifest(ManifestText::feed().setString("notes", repeated('n', 32'769))),
       "invalidManifest"},
      {"emptyNotes", signedManifest(ManifestText::feed().setString("notes", "")), "ok"},
      {"depth64", signedManifest(ManifestText::feed().set("extra", nestedValue(64))), "ok"},
      {"depth65", signedManifest(ManifestText::feed().set("extra", nestedValue(65))),
       "invalidManifest"},
      {"envelopeDepth64",
       Check{envelopeFor(goodManifest()).insert(1, "\"x\":" + nestedValue(64) + ",")}, "ok"},
      {"envelopeDepth65",
       Check{envelopeFor(goodManifest()).insert(1, "\"x\":" + nestedValue(65) + ",")},
       "invalidEnvelope"},
      {"buildMaximum", installedJustBelow, "ok"},
      {"buildOneAboveInstalled", signedManifest(ManifestText::feed().set("build", "37")), "ok"},
      {"minOSMajorOnlyOnExactSystem",
       withSystem(signedManifest(ManifestText::feed().setString("minOS", "13")), {13, 0, 0}), "ok"},
      {"minOSMajorOnlyOnOlderSystem",
       withSystem(signedManifest(ManifestText::feed().setString("minOS", "13")), {12, 7, 6}),
       "incompatibleOS"},
      {"minOSMinorAboveSystemPatch",
       withSystem(signedManifest(ManifestText::feed().setString("minOS", "13.1")), {13, 0, 5}),
       "incompatibleOS"},
      {"minOSWithLeadingZeros",
       withSystem(signedManifest(ManifestText::feed().setString("minOS", "013.000.0005")),
                  {13, 0, 5}),
       "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.check), c.expected);
  }
}

TEST(UpdateTrustVerify, AcceptsWhatTheFormatAllows) {
  struct Case {
    const char* name;
    Check check;
  };
  auto withOrigin = [](Check c, std::string origin) {
    c.origin = std::move(origin);
    return c;
  };
  auto withURL = [](const std::string& url) {
    return signedManifest(ManifestText::feed().setString("url", url));
  };
  const Case cases[] = {
      {"versionTwoGroups", signedManifest(ManifestText::feed().setString("version", "2.7"))},
      {"versionNineDigitGroups",
       signedManifest(ManifestText::feed().setString("version", "999999999.0.123456789"))},
      {"extraMembersIgnored",
       signedManifest(ManifestText::feed().set("channel", "\"beta\"").set("size", "12345"))},
      {"sameKeyInTwoObjects",
       signedManifest(ManifestText::feed().set("a", "{\"k\": 1}").set("b", "{\"k\": 2}"))},
      {"membersInAnyOrder",
       signedManifest(ManifestText::feed().remove("schema").set("schema", "1"))},
      {"escapedStrings", signedManifest(ManifestText::feed().set("version", "\"2\\u002e7\""))},
      {"envelopeExtraMembersIgnored",
       Check{envelopeFor(goodManifest()).insert(1, "\"comment\":\"hi\",")}},
      {"envelopeWithSurroundingWhitespace", Check{"\r\n\t " + envelopeFor(goodManifest()) + "\n"}},
      {"upperCaseHost", withURL("https://UPDATES.Example.COM/V.dmg")},
      {"upperCaseScheme", withURL("HTTPS://updates.example.com/V.dmg")},
      {"explicitPort443", withURL("https://updates.example.com:443/V.dmg")},
      {"queryString", withURL("https://updates.example.com/V.dmg?sig=abc&x=1")},
      {"otherPathOnOrigin", withURL("https://updates.example.com/")},
      {"matchingNonDefaultPort", withOrigin(withURL("https://updates.example.com:8443/V.dmg"),
                                            "https://updates.example.com:8443")},
      {"originWrittenWith443",
       withOrigin(signedManifest(ManifestText::feed()), "https://updates.example.com:443")},
      {"originInUpperCase",
       withOrigin(signedManifest(ManifestText::feed()), "HTTPS://UPDATES.EXAMPLE.COM")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.check), "ok");
  }
}

TEST(UpdateTrustVerify, ManifestFieldsAreDecodedFromEscapes) {
  auto result = verify(signedManifest(ManifestText::feed()
                                          .set("version", "\"2\\u002e7\"")
                                          .set("notes", "\"a\\nb \\\"c\\\" \\u0436\"")));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->manifest().version, "2.7");
  EXPECT_EQ(result->manifest().notes, "a\nb \"c\" ж");
}

// Manual manifests share every field rule and add a closed key set.
std::string manualOutcome(const std::string& manifest, std::int64_t currentBuild = 36) {
  std::string envelope = envelopeFor(manifest);
  auto result = UpdateTrust::verifyManual(UpdateTrust::bytesOf(envelope), testPublicKey(),
                                          currentBuild, {14, 2, 1});
  return result ? "ok" : std::string(UpdateTrust::caseName(result.error()));
}

TEST(UpdateTrustVerifyManual, AcceptsExactlyTheSevenKeys) {
  std::string envelope = envelopeFor(ManifestText::manual().text());
  auto result =
      UpdateTrust::verifyManual(UpdateTrust::bytesOf(envelope), testPublicKey(), 36, {14, 2, 1});
  ASSERT_TRUE(result) << UpdateTrust::caseName(result.error());
  EXPECT_EQ(result->schema, 1);
  EXPECT_EQ(result->type, "manual-bundle-v1");
  EXPECT_EQ(result->version, "2.7.4");
  EXPECT_EQ(result->build, 37);
  EXPECT_EQ(result->bundleID, build::applicationBundleID);
  EXPECT_EQ(result->bundleSHA256, kBundleDigest);
  EXPECT_EQ(result->minOS, "13.0");
}

TEST(UpdateTrustVerifyManual, RefusesOtherKeySetsAndTypes) {
  struct Case {
    const char* name;
    std::string manifest;
    std::int64_t currentBuild;
    const char* expected;
  };
  const Case cases[] = {
      {"eighthKeyNotes", ManifestText::manual().setString("notes", "").text(), 36,
       "invalidManifest"},
      {"missingMinOS", ManifestText::manual().remove("minOS").text(), 36, "invalidManifest"},
      // Every field is decoded before any rule looks at it: a digest that is
      // absent or not a string is a malformed manifest, not a bad digest.
      {"missingBundleDigest", ManifestText::manual().remove("bundleSHA256").text(), 36,
       "invalidManifest"},
      {"bundleDigestNull", ManifestText::manual().set("bundleSHA256", "null").text(), 36,
       "invalidManifest"},
      {"feedManifest", ManifestText::feed().text(), 36, "invalidManifest"},
      {"stale", ManifestText::manual().text(), 37, "staleBuild"},
      // The key set is checked after the common rules.
      {"eighthKeyAndStale", ManifestText::manual().setString("notes", "").text(), 40, "staleBuild"},
      {"newerSystem", ManifestText::manual().setString("minOS", "15").text(), 36, "incompatibleOS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(manualOutcome(c.manifest, c.currentBuild), c.expected);
  }
  // And the feed check refuses a manual manifest by its type.
  EXPECT_EQ(outcome(signedManifestText(ManifestText::manual().text())), "invalidManifest");
}

TEST(UpdateTrustRequireHTTPS, AcceptsOnlyPlainAbsoluteHTTPSAddresses) {
  struct Case {
    const char* url;
    bool accepted;
  };
  const Case cases[] = {
      {"https://feed.example.com/appcast.json", true},
      {"HTTPS://Feed.Example.com", true},
      {"https://feed.example.com:8443/a?b=c", true},
      {"https://[::1]:8443/x", true},
      {"http://feed.example.com/", false},
      {"ftp://feed.example.com/", false},
      {"file:///etc/passwd", false},
      {"https://user@feed.example.com/", false},
      {"https://user:secret@feed.example.com/", false},
      {"https://@feed.example.com/", false},
      {"https://feed.example.com/#top", false},
      {"https://feed.example.com/#", false},
      {"//feed.example.com/x", false},
      // No authority, so no host, however libcurl reads them.
      {"https:/feed.example.com/x", false},
      {"https:///feed.example.com/x", false},
      {"https:feed.example.com/x", false},
      {"https://?feed.example.com", false},
      {"/appcast.json", false},
      {"feed.example.com/appcast.json", false},
      {"", false},
      {"https://", false},
      {"https://feed example.com/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto result = UpdateTrust::requireHTTPS(c.url);
    EXPECT_EQ(result.ok(), c.accepted);
    if (!result) {
      EXPECT_EQ(result.error(), Failure::invalidURL);
    }
  }
}

TEST(UpdateTrustVerifyStagedBuild, AcceptsOnlyTheCanonicalDecimalText) {
  auto verified = verify(signedManifest(ManifestText::feed().set("build", "42")));
  ASSERT_TRUE(verified);
  EXPECT_TRUE(UpdateTrust::verifyStagedBuild("42", verified.value()));
  for (const char* text : {"042", "+42", "42 ", " 42", "42.0", "43", "4", ""}) {
    SCOPED_TRACE(text);
    auto result = UpdateTrust::verifyStagedBuild(text, verified.value());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Failure::buildMismatch);
  }
}

TEST(UpdateTrustFailure, CasesInCodeOrderWithTheirNames) {
  const std::pair<Failure, const char*> rows[] = {
      {Failure::invalidEnvelope, "invalidEnvelope"},
      {Failure::invalidSignature, "invalidSignature"},
      {Failure::invalidManifest, "invalidManifest"},
      {Failure::invalidURL, "invalidURL"},
      {Failure::staleBuild, "staleBuild"},
      {Failure::invalidDigest, "invalidDigest"},
      {Failure::archiveUnreadable, "archiveUnreadable"},
      {Failure::digestMismatch, "digestMismatch"},
      {Failure::buildMismatch, "buildMismatch"},
      {Failure::incompatibleOS, "incompatibleOS"},
  };
  for (int code = 0; code < 10; ++code) {
    EXPECT_EQ(static_cast<int>(rows[code].first), code);
    EXPECT_EQ(UpdateTrust::caseName(rows[code].first), rows[code].second);
  }
}

}  // namespace
}  // namespace vexilo::test
