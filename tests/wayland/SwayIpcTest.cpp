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
#include "platform/sway/SwayWindowFocus.h"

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

// ---- windows ----------------------------------------------------------------

// The process whose windows are passed over, and another client's.
constexpr std::int64_t kOurs = 4242;
constexpr std::int64_t kTheirs = 777;

// A window as sway's events and tree show it, with the fields read here.
std::string window(std::uint64_t id, const char* type = "con", std::int64_t pid = kTheirs) {
  return R"({"id":)" + std::to_string(id) + R"(,"type":")" + type +
         R"(","name":"w","focused":false,"pid":)" + std::to_string(pid) +
         R"(,"nodes":[],"floating_nodes":[],"focus":[]})";
}
std::string windowChange(const char* change, const std::string& container) {
  return std::string(R"({"change":")") + change + R"(","container":)" + container + "}";
}
std::string workspaceFocus(const std::string& nodes, const std::string& floating = "[]") {
  return R"({"change":"focus","old":{"id":4,"type":"workspace"},"current":{"id":7,)"
         R"("type":"workspace","name":"2","nodes":)" +
         nodes + R"(,"floating_nodes":)" + floating + "}}";
}

struct EventCase {
  const char* name;
  std::uint32_t type;
  std::string payload;
  WindowChange change;
  std::optional<WindowId> window;
};

class WindowEventTest : public ::testing::TestWithParam<EventCase> {};

TEST_P(WindowEventTest, TellsFocusAndCloseAndNothingElse) {
  const EventCase& c = GetParam();
  WindowEvent event = windowEvent(c.type, c.payload, kOurs);
  EXPECT_EQ(event.change, c.change);
  EXPECT_EQ(event.window, c.window);
}

constexpr std::uint32_t kWindow = kIpcWindowEvent;
constexpr std::uint32_t kWorkspace = kIpcWorkspaceEvent;
constexpr auto kFocus = WindowChange::focus;
constexpr auto kClose = WindowChange::close;
constexpr auto kNone = WindowChange::none;

INSTANTIATE_TEST_SUITE_P(
    Events, WindowEventTest,
    ::testing::Values(
        EventCase{"FocusOnAWindow", kWindow, windowChange("focus", window(5)), kFocus, 5},
        EventCase{"FocusOnAFloatingWindow", kWindow,
                  windowChange("focus", window(8, "floating_con")), kFocus, 8},
        // A split (focus parent): the child it focused last keeps the keyboard.
        EventCase{"FocusOnASplit", kWindow,
                  windowChange("focus", R"({"id":9,"type":"con","nodes":[)" + window(8) + "," +
                                            window(10) + R"(],"focus":[10,8]})"),
                  kFocus, 10},
        EventCase{"FocusOnASplitInASplit", kWindow,
                  windowChange("focus",
                               R"({"id":9,"type":"con","nodes":[{"id":11,"type":"con","nodes":[)" +
                                   window(8) + R"(],"focus":[8]}],"focus":[11]})"),
                  kFocus, 8},
        EventCase{"FocusOnASplitWhoseOrderNamesNoChild", kWindow,
                  windowChange("focus", R"({"id":9,"type":"con","nodes":[)" + window(8) +
                                            R"(],"focus":[12]})"),
                  kNone, std::nullopt},
        EventCase{"FocusOnASplitWithoutOrder", kWindow,
                  windowChange("focus", R"({"id":9,"type":"con","nodes":[)" + window(8) + "]}"),
                  kNone, std::nullopt},
        EventCase{"FocusOnAWorkspaceNode", kWindow, windowChange("focus", window(4, "workspace")),
                  kNone, std::nullopt},
        // Our menu or notice: the window the user was in keeps the focus.
        EventCase{"FocusOnOurWindow", kWindow,
                  windowChange("focus", window(8, "floating_con", kOurs)), kNone, std::nullopt},
        EventCase{"FocusOnASplitWhereOursWasLast", kWindow,
                  windowChange("focus", R"({"id":9,"type":"con","nodes":[)" + window(8) + "," +
                                            window(10, "con", kOurs) + R"(],"focus":[10,8]})"),
                  kFocus, 8},
        EventCase{"FocusOnAWindowWithAPidNotANumber", kWindow,
                  windowChange("focus", R"({"id":5,"type":"con","pid":"4242"})"), kFocus, 5},
        EventCase{"Close", kWindow, windowChange("close", window(6)), kClose, 6},
        EventCase{"CloseOfOurWindow", kWindow, windowChange("close", window(6, "con", kOurs)),
                  kNone, std::nullopt},
        EventCase{"CloseOfAFloatingWindow", kWindow,
                  windowChange("close", window(6, "floating_con")), kClose, 6},
        EventCase{"CloseWithoutId", kWindow, windowChange("close", R"({"type":"con"})"), kNone,
                  std::nullopt},
        EventCase{"IdNegative", kWindow, windowChange("close", R"({"id":-6})"), kNone,
                  std::nullopt},
        EventCase{"IdAFraction", kWindow, windowChange("focus", R"({"id":6.5,"type":"con"})"),
                  kNone, std::nullopt},
        EventCase{"IdAString", kWindow, windowChange("close", R"({"id":"6"})"), kNone,
                  std::nullopt},
        EventCase{"ChildrenNotAList", kWindow,
                  windowChange("focus", R"({"id":6,"type":"con","nodes":{}})"), kNone,
                  std::nullopt},
        EventCase{"ContainerNotAnObject", kWindow, R"({"change":"focus","container":5})", kNone,
                  std::nullopt},
        EventCase{"ChangeNotAString", kWindow, R"({"change":1,"container":{"id":5}})", kNone,
                  std::nullopt},
        EventCase{"New", kWindow, windowChange("new", window(5)), kNone, std::nullopt},
        EventCase{"Title", kWindow, windowChange("title", window(5)), kNone, std::nullopt},
        EventCase{"Floating", kWindow, windowChange("floating", window(5, "floating_con")), kNone,
                  std::nullopt},
        EventCase{"Move", kWindow, windowChange("move", window(5)), kNone, std::nullopt},
        EventCase{"NotJson", kWindow, R"({"change":"focus","container":{"id":5)", kNone,
                  std::nullopt},
        // An empty workspace keeps the focus itself.
        EventCase{"FocusOnAnEmptyWorkspace", kWorkspace, workspaceFocus("[]"), kFocus,
                  std::nullopt},
        EventCase{"FocusOnAWorkspaceWithWindows", kWorkspace, workspaceFocus("[" + window(5) + "]"),
                  kNone, std::nullopt},
        EventCase{"FocusOnAWorkspaceWithAFloatingWindow", kWorkspace,
                  workspaceFocus("[]", "[" + window(8, "floating_con") + "]"), kNone, std::nullopt},
        EventCase{"WorkspaceNodesNotAList", kWorkspace, workspaceFocus("{}"), kNone, std::nullopt},
        EventCase{"WorkspaceInit", kWorkspace,
                  R"({"change":"init","current":{"id":7,"type":"workspace","nodes":[]}})", kNone,
                  std::nullopt},
        EventCase{"WorkspaceFocusOnAnOutput", kWorkspace,
                  R"({"change":"focus","current":{"id":3,"type":"output","nodes":[]}})", kNone,
                  std::nullopt},
        // The kinds must match: a window's focus on another channel is nothing.
        EventCase{"WindowPayloadAsAnInputEvent", kIpcInputEvent, windowChange("focus", window(5)),
                  kNone, std::nullopt},
        EventCase{"WindowPayloadAsAWorkspaceEvent", kWorkspace, windowChange("focus", window(5)),
                  kNone, std::nullopt},
        EventCase{"WorkspacePayloadAsAWindowEvent", kWindow, workspaceFocus("[]"), kNone,
                  std::nullopt},
        EventCase{"AReply", 4, windowChange("focus", window(5)), kNone, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A get_tree reply as sway 1.7 gives it, trimmed to the fields read here:
// the scratchpad's output, then the headless output's workspace with a window
// and a split of two more, and a floating one.
// Window 12 is a floating window of ours (the menu), focused before the
// split, whose window 10 was focused last.
std::string tree(std::uint64_t focused, const std::string& workspaceOrder = "[9,12,5]") {
  auto node = [focused](std::uint64_t id, const char* type, const std::string& nodes = "[]",
                        const std::string& order = "[]", const std::string& floating = "[]",
                        std::int64_t pid = kTheirs) {
    return R"({"id":)" + std::to_string(id) + R"(,"type":")" + type + R"(","focused":)" +
           (id == focused ? "true" : "false") + R"(,"pid":)" + std::to_string(pid) +
           R"(,"nodes":)" + nodes + R"(,"floating_nodes":)" + floating + R"(,"focus":)" + order +
           "}";
  };
  std::string split = node(9, "con", "[" + node(8, "con") + "," + node(10, "con") + "]", "[10,8]");
  std::string menu = node(12, "floating_con", "[]", "[]", "[]", kOurs);
  std::string workspace = node(4, "workspace", "[" + node(5, "con") + "," + split + "]",
                               workspaceOrder, "[" + menu + "]");
  std::string scratch = node(2147483647, "output", "[" + node(2147483646, "workspace") + "]");
  return node(1, "root",
              "[" + scratch + "," + node(3, "output", "[" + workspace + "]", "[4]") + "]", "[3]");
}

TEST(SwayTreeTest, TheFocusedWindowIsTheOneWithTheKeyboard) {
  EXPECT_EQ(focusedWindowInTree(tree(5), kOurs), 5u);
  EXPECT_EQ(focusedWindowInTree(tree(8), kOurs), 8u);
  // The split itself (focus parent): its last focused child has the keyboard.
  EXPECT_EQ(focusedWindowInTree(tree(9), kOurs), 10u);
  // No window: the workspace, the output, the root with the focus, or none.
  EXPECT_EQ(focusedWindowInTree(tree(4), kOurs), std::nullopt);
  EXPECT_EQ(focusedWindowInTree(tree(3), kOurs), std::nullopt);
  EXPECT_EQ(focusedWindowInTree(tree(1), kOurs), std::nullopt);
  EXPECT_EQ(focusedWindowInTree(tree(99), kOurs), std::nullopt);
}

// With our menu focused, the window the user was in before it: the next in
// the workspace's focus order, down to a window.
TEST(SwayTreeTest, OurWindowPassesTheFocusToTheOneBeforeIt) {
  EXPECT_EQ(focusedWindowInTree(tree(12, "[12,9,5]"), kOurs), 10u);
  EXPECT_EQ(focusedWindowInTree(tree(12, "[12,5,9]"), kOurs), 5u);
  // Another process's floating window is a window like any other.
  EXPECT_EQ(focusedWindowInTree(tree(12, "[12,9,5]"), kTheirs), 12u);
  // Nothing before ours on its workspace.
  EXPECT_EQ(focusedWindowInTree(tree(12, "[12]"), kOurs), std::nullopt);
}

TEST(SwayTreeTest, AnUnreadableTreeNamesNoWindow) {
  for (const char* reply :
       {"", "[", "[]", "5", R"({"id":5,"type":"con","focused":"true"})",
        R"({"id":5,"type":"con","focused":1})",
        R"({"id":1,"type":"root","nodes":[{"id":5,"type":"con","focused":true}],)"
        R"("floating_nodes":7})"}) {
    EXPECT_EQ(focusedWindowInTree(reply, kOurs), std::nullopt) << reply;
  }
}

// The tree is the peer's to shape: a window under a hundred thousand splits
// is found, in the tree and in an event, without the walk's depth reaching
// the stack's.
TEST(SwayTreeTest, ADeepTreeIsWalkedWithoutRecursion) {
  constexpr int kDepth = 100000;
  std::string splits;
  for (int i = 0; i < kDepth; ++i) {
    const int next = i + 1 < kDepth ? 101 + i : 7;
    splits += R"({"id":)" + std::to_string(100 + i) + R"(,"type":"con","focus":[)" +
              std::to_string(next) + R"(],"nodes":[)";
  }
  const std::string closing = [&] {
    std::string text;
    for (int i = 0; i < kDepth; ++i) {
      text += "]}";
    }
    return text;
  }();
  EXPECT_EQ(
      focusedWindowInTree(splits + R"({"id":7,"type":"con","focused":true})" + closing, kOurs), 7u);
  EXPECT_EQ(windowEvent(kIpcWindowEvent, windowChange("focus", splits + window(7) + closing), kOurs)
                .window,
            7u);
}

}  // namespace
}  // namespace vexilo::platform::sway
