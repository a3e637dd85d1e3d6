/*
 * Checks the delivery order of two observer lists. InputSourceObservers calls the observers of a
 * notification name in the order they were added, and an observer removed during a post is not
 * reached later in that post. HotKeyHandlers offers an event to the newest handler first and
 * passes it on while handlers answer eventNotHandledErr. It skips handlers not installed for that
 * event kind or removed during delivery. Each callback appends its name to a shared vector and can
 * remove another entry from inside the call.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/interactive/HotKeys.h"
#include "platform/interactive/InputSources.h"

namespace vexilo::platform {
namespace {

// ---- input source observers ----

// An observer that records its calls and may remove another when called.
struct Watcher {
  Watcher(std::string name, std::vector<std::string>* calls)
      : name(std::move(name)), calls(calls) {}
  std::string name;
  std::vector<std::string>* calls;
  // observers and removes are set only on a watcher meant to remove another during a post.
  InputSourceObservers* observers = nullptr;
  Watcher* removes = nullptr;
};

// The callback recovers its Watcher from the opaque pointer, records the name, then removes the
// other observer from every name while the post is still running.
void recordNotification(void* observer, InputSourceNotification) {
  auto* watcher = static_cast<Watcher*>(observer);
  watcher->calls->push_back(watcher->name);
  if (watcher->removes != nullptr) {
    watcher->observers->removeEvery(watcher->removes);
  }
}

TEST(InputSourceObserversTest, CallsTheObserversOfANameInOrderAndNeverOneRemoved) {
  constexpr auto selected = InputSourceNotification::selectedKeyboardInputSourceChanged;
  constexpr auto enabled = InputSourceNotification::enabledKeyboardInputSourcesChanged;
  std::vector<std::string> calls;
  InputSourceObservers observers;
  Watcher a{"a", &calls}, b{"b", &calls}, c{"c", &calls};
  a.observers = &observers;
  a.removes = &c;  // c is removed while the notification is on its way
  observers.add(&a, recordNotification, selected);
  observers.add(&b, recordNotification, selected);
  // b is registered under both names, so removeEvery(&b) later has two entries to drop.
  observers.add(&b, recordNotification, enabled);
  observers.add(&c, recordNotification, selected);

  observers.post(selected);
  // c was added for selected but a removed it before its turn, so only a and b are called.
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));

  calls.clear();
  observers.post(enabled);
  EXPECT_EQ(calls, (std::vector<std::string>{"b"}));

  calls.clear();
  observers.removeEvery(&b);  // both of its names
  observers.post(selected);
  observers.post(enabled);
  // Only a remains under selected, and enabled is left with no observers.
  EXPECT_EQ(calls, (std::vector<std::string>{"a"}));
}

// ---- hot-key handlers ----

struct Handler {
  Handler(std::string name, std::vector<std::string>* calls, std::int32_t answer = noErr)
      : name(std::move(name)), calls(calls), answer(answer) {}
  std::string name;
  std::vector<std::string>* calls;
  // What the handler returns: noErr takes the event, and eventNotHandledErr passes it to the next
  // handler.
  std::int32_t answer;
  HotKeyHandlers* handlers = nullptr;
  std::optional<EventHandlerRef> removes;
};

// Records the name with + for a press or - for a release, removes the named handler if asked, then
// returns the handler's answer.
std::int32_t handleHotKey(const HotKeyEvent* event, void* userData) {
  auto* handler = static_cast<Handler*>(userData);
  handler->calls->push_back(handler->name + (event->kind == kEventHotKeyPressed ? "+" : "-"));
  if (handler->removes) {
    handler->handlers->remove(*handler->removes);
  }
  return handler->answer;
}

TEST(HotKeyHandlersTest, NewestFirstAndAnUnhandledEventGoesOnToHandlersStillInstalled) {
  const EventTypeSpec pressed[] = {{kEventClassKeyboard, kEventHotKeyPressed}};
  const EventTypeSpec both[] = {{kEventClassKeyboard, kEventHotKeyPressed},
                                {kEventClassKeyboard, kEventHotKeyReleased}};
  std::vector<std::string> calls;
  HotKeyHandlers handlers;
  Handler oldest{"oldest", &calls};
  Handler middle{"middle", &calls};
  Handler newest{"newest", &calls, eventNotHandledErr};
  // The refs 1 to 3 are distinct handles that remove can name later.
  handlers.install(EventHandlerRef{1}, handleHotKey, both, &oldest);
  handlers.install(EventHandlerRef{2}, handleHotKey, pressed, &middle);
  handlers.install(EventHandlerRef{3}, handleHotKey, both, &newest);

  struct Case {
    const char* what;
    std::uint32_t kind;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"the newest declines, the next takes it", kEventHotKeyPressed, {"newest+", "middle+"}},
      {"the middle one is not installed for releases",
       kEventHotKeyReleased,
       {"newest-", "oldest-"}},
  };
  for (const Case& c : cases) {
    calls.clear();
    HotKeyEvent event;
    event.kind = c.kind;
    // newest declines every event, so each case shows which older handler takes it next.
    handlers.deliver(event);
    EXPECT_EQ(calls, c.calls) << c.what;
  }

  // The newest removes the next one on its way: the event skips it.
  newest.handlers = &handlers;
  newest.removes = EventHandlerRef{2};
  calls.clear();
  HotKeyEvent event;
  event.kind = kEventHotKeyPressed;
  handlers.deliver(event);
  // middle (ref 2) is gone before its turn, so after newest declines, the press reaches oldest.
  EXPECT_EQ(calls, (std::vector<std::string>{"newest+", "oldest+"}));
}

}  // namespace
}  // namespace vexilo::platform
