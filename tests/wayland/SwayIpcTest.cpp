// sway's IPC framing and replies as outside bytes: every frame split at
// every byte, one crafted bad frame per refusal, and the replies' fields
// with the wrong types.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/layouts/XkbLayoutRegistry.h"
#include "platform/sway/SwayInputs.h"
#include "platform/sway/SwayIpc.h"

namespace vexilo::platform::sway {
namespace {

std::string header(std::string_view magic, std::uint32_t length, std::uint32_t type) {
  std::string out(magic);
  out.append(reinterpret_cast<const char*>(&length), 4);
  out.append(reinterpret_cast<const char*>(&type), 4);
  return out;
}

TEST(IpcFrameReaderTest, MessagesSplitAtEveryByteComeOutWhole) {
  std::string stream = encodeIpcMessage(100, R"([{"type":"keyboard"}])") +
                       encodeIpcMessage(kIpcInputEvent, "") +
                       encodeIpcMessage(0, R"([{"success":true}])");
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    IpcFrameReader reader;
    std::vector<IpcMessage> messages;
    reader.feed(std::string_view(stream).substr(0, cut));
    while (auto m = reader.next()) {
      messages.push_back(*m);
    }
    reader.feed(std::string_view(stream).substr(cut));
    while (auto m = reader.next()) {
      messages.push_back(*m);
    }
    ASSERT_FALSE(reader.failed()) << "cut " << cut;
    ASSERT_EQ(messages.size(), 3u) << "cut " << cut;
    EXPECT_EQ(messages[0].type, 100u);
    EXPECT_EQ(messages[0].payload, R"([{"type":"keyboard"}])");
    EXPECT_EQ(messages[1].type, kIpcInputEvent);
    EXPECT_EQ(messages[1].payload, "");
    EXPECT_EQ(messages[2].payload, R"([{"success":true}])");
  }
}

struct BadFrame {
  const char* name;
  std::string bytes;
};

class BadFrameTest : public ::testing::TestWithParam<BadFrame> {};

TEST_P(BadFrameTest, StopsTheStreamForGood) {
  IpcFrameReader reader;
  reader.feed(GetParam().bytes);
  EXPECT_FALSE(reader.next().has_value());
  EXPECT_TRUE(reader.failed());
  // Nothing after a bad frame is trusted, not even a good one.
  reader.feed(encodeIpcMessage(0, "[]"));
  EXPECT_FALSE(reader.next().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, BadFrameTest,
    ::testing::Values(BadFrame{"WrongMagic", header("i3-IPC", 2, 0) + "[]"},
                      BadFrame{"WrongMagicSeenEarly", std::string("i4")},
                      BadFrame{"LengthOverTheLimit", header("i3-ipc", kIpcMaxPayload + 1, 100)},
                      BadFrame{"LengthAllOnes", header("i3-ipc", 0xffffffffu, 100)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IpcFrameReaderTest, APayloadOfExactlyTheLimitIsRead) {
  IpcFrameReader reader;
  std::string payload(kIpcMaxPayload, 'x');
  reader.feed(encodeIpcMessage(9, payload));
  auto message = reader.next();
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->payload.size(), kIpcMaxPayload);
}

TEST(IpcFrameReaderTest, AnIncompleteFrameWaitsForTheRest) {
  IpcFrameReader reader;
  reader.feed(header("i3-ipc", 10, 0) + "12345");
  EXPECT_FALSE(reader.next().has_value());
  EXPECT_FALSE(reader.failed());
}

// ---- replies ----------------------------------------------------------------

TEST(SwayRepliesTest, KeyboardsWithLayoutsInSwaysOrder) {
  const char* reply = R"json([
    {"identifier":"1:1:power","type":"switch"},
    {"identifier":"0:0:wtype","type":"keyboard"},
    {"identifier":"1:2:kbd","type":"keyboard","xkb_layout_names":["English (US)","Russian"],
     "xkb_active_layout_index":1},
    {"identifier":"1:3:ext","type":"keyboard","xkb_layout_names":["German"],
     "xkb_active_layout_index":0}])json";
  auto keyboards = parseKeyboards(reply);
  ASSERT_TRUE(keyboards.has_value());
  ASSERT_EQ(keyboards->size(), 2u);
  auto followed = followedKeyboard(*keyboards);
  ASSERT_TRUE(followed.has_value());
  EXPECT_EQ(followed->identifier, "1:2:kbd");
  EXPECT_EQ(followed->layoutNames, (std::vector<std::string>{"English (US)", "Russian"}));
  EXPECT_EQ(followed->activeIndex, 1u);
}

struct ReplyCase {
  const char* name;
  const char* reply;
  bool list;                 // a list comes back at all
  std::size_t keyboards;     // keyboards with layouts
  bool activeKnown = false;  // the first one's active index survives
  std::size_t active = 0;    // and is this one
};

class KeyboardReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(KeyboardReplyTest, FieldsOfTheWrongTypeCountAsAbsent) {
  const ReplyCase& c = GetParam();
  auto keyboards = parseKeyboards(c.reply);
  ASSERT_EQ(keyboards.has_value(), c.list);
  if (!c.list) {
    return;
  }
  ASSERT_EQ(keyboards->size(), c.keyboards);
  if (c.keyboards > 0) {
    EXPECT_EQ(keyboards->front().activeIndex.has_value(), c.activeKnown);
    if (c.activeKnown) {
      EXPECT_EQ(keyboards->front().activeIndex, c.active);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, KeyboardReplyTest,
    ::testing::Values(
        ReplyCase{"NotJson", "[{", false, 0},
        ReplyCase{"AnObject", R"({"type":"keyboard"})", false, 0},
        ReplyCase{"Empty", "[]", true, 0},
        ReplyCase{"ElementsNotObjects", R"([1,"a",null,[]])", true, 0},
        ReplyCase{"TypeNotAString", R"([{"type":1,"xkb_layout_names":["A"]}])", true, 0},
        ReplyCase{"NamesNotAnArray", R"([{"type":"keyboard","xkb_layout_names":"A"}])", true, 0},
        ReplyCase{"NoNames", R"([{"type":"keyboard","xkb_layout_names":[]}])", true, 0},
        ReplyCase{"ANameNotAString", R"([{"type":"keyboard","xkb_layout_names":["A",2]}])", true,
                  0},
        ReplyCase{
            "ActiveInRange",
            R"([{"type":"keyboard","xkb_layout_names":["A","B"],"xkb_active_layout_index":1}])",
            true, 1, true, 1},
        // Past the last layout: wrapped into range, as XKB does.
        ReplyCase{
            "ActiveOutOfRange",
            R"([{"type":"keyboard","xkb_layout_names":["A","B"],"xkb_active_layout_index":3}])",
            true, 1, true, 1},
        ReplyCase{"ActiveNegative",
                  R"([{"type":"keyboard","xkb_layout_names":["A"],"xkb_active_layout_index":-1}])",
                  true, 1, false},
        ReplyCase{"ActiveAString",
                  R"([{"type":"keyboard","xkb_layout_names":["A"],"xkb_active_layout_index":"0"}])",
                  true, 1, false},
        ReplyCase{"ActiveAFraction",
                  R"([{"type":"keyboard","xkb_layout_names":["A"],"xkb_active_layout_index":0.0}])",
                  true, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SwayRepliesTest, EventsAndCommandResults) {
  EXPECT_EQ(inputEventChange(R"({"change":"xkb_layout","input":{}})"), InputEventChange::selected);
  EXPECT_EQ(inputEventChange(R"({"change":"xkb_keymap"})"), InputEventChange::enabled);
  EXPECT_EQ(inputEventChange(R"({"change":"added"})"), InputEventChange::enabled);
  EXPECT_EQ(inputEventChange(R"({"change":"libinput_config"})"), InputEventChange::none);
  EXPECT_EQ(inputEventChange(R"({"change":7})"), InputEventChange::none);
  EXPECT_EQ(inputEventChange("not json"), InputEventChange::none);

  EXPECT_TRUE(commandsSucceeded(R"([{"success":true}])"));
  EXPECT_FALSE(commandsSucceeded(R"([{"success":true},{"success":false,"error":"x"}])"));
  EXPECT_FALSE(commandsSucceeded(R"([{"success":"true"}])"));
  EXPECT_FALSE(commandsSucceeded("[]"));
  EXPECT_FALSE(commandsSucceeded(R"({"success":true})"));

  EXPECT_TRUE(subscriptionAccepted(R"({"success":true})"));
  EXPECT_FALSE(subscriptionAccepted(R"({"success":false})"));
  EXPECT_FALSE(subscriptionAccepted(R"({"error":"true"})"));
  EXPECT_FALSE(subscriptionAccepted(R"([{"success":true}])"));
}

// Where the menu's window goes: the tray's end of the bar, against the bar,
// on the focused workspace's output; a second output to the right counts
// from its own origin.
TEST(SwayRepliesTest, TheCornerBesideTheBar) {
  const std::string outputs = R"([{"name":"A","rect":{"x":0,"y":0,"width":1280,"height":720}},)"
                              R"({"name":"B","rect":{"x":1280,"y":0,"width":1920,"height":1080}}])";
  auto workspace = [](const char* output, int y, int height, bool focused = true) {
    return std::string(
               R"([{"name":"9","focused":false,"output":"A","rect":{"x":0,"y":0,"width":10,"height":10}},)") +
           R"({"name":"1","focused":)" + (focused ? "true" : "false") + R"(,"output":")" + output +
           R"(","rect":{"x":)" + (std::string(output) == "A" ? "0" : "1280") + R"(,"y":)" +
           std::to_string(y) + R"(,"width":)" + (std::string(output) == "A" ? "1280" : "1920") +
           R"(,"height":)" + std::to_string(height) + "}}]";
  };
  using Place = std::optional<std::pair<int, int>>;
  EXPECT_EQ(besideTheBar(workspace("A", 0, 696), outputs, 300, 150), Place({980, 546}));
  EXPECT_EQ(besideTheBar(workspace("A", 24, 696), outputs, 300, 150), Place({980, 24}));
  EXPECT_EQ(besideTheBar(workspace("B", 30, 1050), outputs, 300, 150), Place({2900, 30}));
  // Wider than the workspace: from its left edge.
  EXPECT_EQ(besideTheBar(workspace("A", 0, 696), outputs, 2000, 150), Place({0, 546}));
  EXPECT_EQ(besideTheBar(workspace("A", 0, 696, false), outputs, 300, 150), std::nullopt);
  EXPECT_EQ(besideTheBar(workspace("C", 0, 696), outputs, 300, 150), std::nullopt);
  EXPECT_EQ(besideTheBar("not json", outputs, 300, 150), std::nullopt);
  EXPECT_EQ(besideTheBar(workspace("A", 0, 696), R"([{"name":"A","rect":{"x":"0"}}])", 300, 150),
            std::nullopt);
}

// ---- names back to codes ----------------------------------------------------

TEST(SwayRepliesTest, TheConfigurationsLayoutsAndVariants) {
  EXPECT_TRUE(configuredLayouts(R"({"config":"output * bg #000000 solid_color\n"})").empty());
  auto specs = configuredLayouts(
      R"({"config":"input type:keyboard {\n  xkb_layout \"us,ua\"\n  xkb_variant ,phonetic\n}\n# xkb_layout de\n"})");
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(specs[0].layout, "us");
  EXPECT_EQ(specs[0].variant, "");
  EXPECT_EQ(specs[1].layout, "ua");
  EXPECT_EQ(specs[1].variant, "phonetic");
  EXPECT_TRUE(configuredLayouts(R"({"config":42})").empty());
  EXPECT_TRUE(configuredLayouts("[").empty());
}

// The rules' descriptions are unique except for a few; the registry is the
// real one of xkeyboard-config.
class ResolveLayoutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!registry_.loaded()) {
      GTEST_SKIP() << "xkb-data is not installed (scripts/install-deps.sh installs it)";
    }
  }
  std::vector<std::string> identifiers(const std::vector<std::string>& names,
                                       const std::vector<LayoutSpec>& configured = {}) {
    return layoutIdentifiers(resolveLayouts(names, &registry_, configured),
                             static_cast<int>(names.size()));
  }
  XkbLayoutRegistry registry_;
};

TEST_F(ResolveLayoutsTest, NamesMapBackToTheSameIdentifiersAsOnX11) {
  EXPECT_EQ(identifiers({"English (US)", "Russian", "German (Neo 2)", "Ukrainian (phonetic)"}),
            (std::vector<std::string>{"xkb:us", "xkb:ru", "xkb:de(neo)", "xkb:ua(phonetic)"}));
  // Unknown names keep their place; a repeated layout gets its group number.
  EXPECT_EQ(identifiers({"Klingon", "Russian", "Russian"}),
            (std::vector<std::string>{"xkb:group1", "xkb:ru", "xkb:ru#3"}));
}

// Debian 12's rules give every description to one layout only; a registry
// where two share one shows what the configuration decides then.
class SharedDescriptionRegistry final : public LayoutRegistry {
 public:
  std::optional<LayoutDescription> describe(const std::string&) const override {
    return std::nullopt;
  }
  std::vector<LayoutSpec> layoutsDescribedAs(const std::string& description) const override {
    if (description != "Serbian") {
      return {};
    }
    return {{"rs", ""}, {"rs", "latin"}};
  }
};

TEST(ResolveSharedDescriptionsTest, TheConfigurationDecidesBetweenLayoutsOfOneDescription) {
  SharedDescriptionRegistry registry;
  auto resolved = [&](const std::vector<LayoutSpec>& configured) {
    auto specs = resolveLayouts({"Serbian", "Serbian"}, &registry, configured);
    return layoutIdentifiers(specs, 2);
  };
  EXPECT_EQ(resolved({}), (std::vector<std::string>{"xkb:rs", "xkb:rs#2"}));
  EXPECT_EQ(resolved({{"rs", "latin"}, {"rs", ""}}),
            (std::vector<std::string>{"xkb:rs(latin)", "xkb:rs"}));
  // Set at run time to other layouts than the file names: the file's
  // matching entry still wins over the registry's order.
  EXPECT_EQ(resolved({{"us", ""}, {"rs", "latin"}}),
            (std::vector<std::string>{"xkb:rs(latin)", "xkb:rs(latin)#2"}));
}

}  // namespace
}  // namespace vexilo::platform::sway
