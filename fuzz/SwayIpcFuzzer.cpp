// Feeds arbitrary bytes to the sway IPC client's frame reader, split in two
// at a point the input chooses, and every message it hands out to the reply
// and event readers. Beyond the sanitizers' watch, the reader must never hand
// out a payload over the limit, a followed keyboard's active index must
// name one of its layouts, and a window event names a window exactly when it
// closes one or focuses one; a broken promise aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/sway/SwayInputs.h"
#include "platform/sway/SwayIpc.h"
#include "platform/sway/SwayWindowFocus.h"

namespace {

using namespace vexilo::platform::sway;

void require(bool promise, const char* what) {
  if (!promise) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

void readReplies(std::string_view payload) {
  if (auto keyboards = parseKeyboards(payload)) {
    for (const SwayKeyboard& keyboard : *keyboards) {
      require(!keyboard.layoutNames.empty(), "a keyboard without layouts is followed");
      require(!keyboard.activeIndex || *keyboard.activeIndex < keyboard.layoutNames.size(),
              "the active index names no layout");
    }
  }
  (void)inputEventChange(payload);
  for (std::uint32_t type : {kIpcWindowEvent, kIpcWorkspaceEvent}) {
    WindowEvent event = windowEvent(type, payload, 1);
    require(event.change != WindowChange::close || event.window.has_value(),
            "a close without its window");
    require(event.change != WindowChange::none || !event.window.has_value(),
            "a window named by an event that changes nothing");
  }
  (void)focusedWindowInTree(payload, 1);
  (void)commandsSucceeded(payload);
  (void)subscriptionAccepted(payload);
  (void)configuredLayouts(payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t cut = size > 1 ? data[0] % bytes.size() : 0;
  IpcFrameReader reader;
  for (std::string_view part : {bytes.substr(0, cut), bytes.substr(cut)}) {
    reader.feed(part);
    while (auto message = reader.next()) {
      require(message->payload.size() <= kIpcMaxPayload, "a payload over the limit");
      readReplies(message->payload);
    }
  }
  // The payload alone too, as if it had come in a valid frame.
  readReplies(bytes);
  return 0;
}
