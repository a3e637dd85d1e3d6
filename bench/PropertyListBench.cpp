// The property-list reader on hostile and largest-allowed inputs: the
// measure alone, and the measure with libplist's reading (what every read of
// a defaults file or Info.plist costs), in milliseconds, the median of a few
// runs each; then the binary writer on a tree at the limit whose strings all
// share one hash bucket, as a defaults file's rewrite would meet it.
//   plist_bench [RUNS]
#include <plist/plist.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/PropertyList.h"
#include "platform/PropertyListNodes.h"
#include "platform/PropertyListShape.h"
#include "tests/support/PropertyListSamples.h"

namespace {

using namespace vexilo::platform;
namespace test = vexilo::test;
using vexilo::test::repeat;

double medianMs(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// libplist's key hash (djb2) as its dictionaries and binary writer use it,
// which keeps the low 12 bits.
unsigned bucket(const std::string& text, unsigned seed) {
  unsigned hash = seed;
  for (char c : text) {
    hash = ((hash << 5) + hash) + static_cast<unsigned>(c);
  }
  return hash & 0xFFF;
}

// `count` distinct texts of one length in one hash bucket.
std::vector<std::string> collidingTexts(std::size_t count, unsigned seed) {
  std::vector<std::string> texts;
  char name[16];
  for (unsigned i = 0; texts.size() < count; ++i) {
    std::snprintf(name, sizeof name, "k%07u", i);
    if (bucket(name, seed) == 0) {
      texts.emplace_back(name);
    }
  }
  return texts;
}

struct Case {
  const char* name;
  std::string bytes;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  std::string repeated;
  for (int i = 0; i < 1023; ++i) {
    repeated += "<key>k" + std::to_string(i) + "</key><true/>";
  }
  repeated += repeat("<key>k1022</key><true/>", 1024);
  std::string colliding;
  // A dictionary's keys hash from 5381, as in dict_key_hash.
  for (const std::string& key : collidingTexts(2047, 5381)) {
    colliding += "<key>" + key + "</key><true/>";
  }
  // The same in binary: 1,023 keys, then the last of them 1,024 times more.
  test::BinaryPlist sameKey;
  std::vector<std::uint32_t> keys;
  for (std::uint32_t i = 0; i < 1023; ++i) {
    keys.push_back(2 + i);
  }
  keys.insert(keys.end(), 1024, 2 + 1022);
  sameKey.addDictionary(keys, std::vector<std::uint32_t>(keys.size(), 1));
  sameKey.addTrue();
  for (int i = 0; i < 1023; ++i) {
    sameKey.addAscii("k" + std::to_string(i));
  }

  const Case cases[] = {
      {"deep_xml_1000000", test::nestedArraysXml(1'000'000)},
      {"deep_binary_100000", test::nestedArraysBinary(100'000)},
      {"shared_binary_2e41", test::sharedArraysBinary(40)},
      {"entities_1000000", test::xmlPlist("<string>" + repeat("&amp;", 1'000'000) + "</string>")},
      // Within the limits, the most libplist then spends.
      {"fits_text_15MiB", test::xmlPlist("<string>" + std::string(15u << 20, 'x') + "</string>")},
      {"fits_array_4095", test::nestedArraysXml(1, repeat("<true/>", 4095))},
      {"fits_dict_repeated_key_2047", test::xmlPlist("<dict>" + repeated + "</dict>")},
      {"fits_dict_colliding_keys_2047", test::xmlPlist("<dict>" + colliding + "</dict>")},
      {"fits_binary_dict_repeated_key_2047", sameKey.bytes()},
      {"fits_entities_10000", test::xmlPlist("<string>" + repeat("&amp;", 10'000) + "</string>")},
  };
  for (const Case& c : cases) {
    const PlistVerdict verdict = measurePropertyList(c.bytes).verdict;
    const double measure = medianMs(runs, [&] { (void)measurePropertyList(c.bytes); });
    const double read = medianMs(runs, [&] { (void)parsePropertyListNode(c.bytes); });
    std::printf(
        "plist_%s_bytes=%zu plist_%s_verdict=%s plist_%s_measure_ms=%.2f plist_%s_read_ms=%.2f\n",
        c.name, c.bytes.size(), c.name, verdict == PlistVerdict::fits ? "fits" : "refused", c.name,
        measure, c.name, read);
  }

  // The binary writer: 4,095 strings in one bucket of its object table
  // (plist_data_hash: djb2 from the type, PLIST_STRING, plus 5381).
  PlistNode array(plist_new_array());
  for (const std::string& text : collidingTexts(4095, PLIST_STRING + 5381)) {
    plist_array_append_item(array.get(), plist_new_string(text.c_str()));
  }
  const double write =
      medianMs(runs, [&] { (void)serializePropertyListNode(array.get(), PlistFormat::binary); });
  std::printf("plist_write_binary_colliding_4095_ms=%.2f\n", write);
  return 0;
}
