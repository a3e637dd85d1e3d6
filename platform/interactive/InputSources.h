// Keyboard input sources (layouts) as the indicator uses them: the selected
// one, the enabled selectable ones, selecting one, and the two change
// notifications.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexilo::platform {

// One keyboard input source. `reference` belongs to the platform (on X11 the
// XKB group); the logic only hands it back to selectInputSource.
struct InputSource {
  std::uint64_t reference = 0;
  // Stable identifier, for example "xkb:ru" or "xkb:us(dvorak)"; keys stored choices.
  std::optional<std::string> identifier;
  // Name for people, for example "Russian".
  std::optional<std::string> localizedName;
  friend bool operator==(const InputSource&, const InputSource&) = default;
};

enum class InputSourceNotification {
  selectedKeyboardInputSourceChanged,
  enabledKeyboardInputSourcesChanged,
};

// A plain function, so that an observer can be removed by its pointer alone.
// May be called on any thread; the callee must hop to the main loop itself.
using InputSourceObserverCallback = void (*)(void* observer, InputSourceNotification name);

// The observers added to an InputSources implementation.
class InputSourceObservers {
 public:
  void add(void* observer, InputSourceObserverCallback callback, InputSourceNotification name) {
    observations_.push_back({observer, callback, name});
  }
  void removeEvery(void* observer) {
    std::erase_if(observations_,
                  [observer](const Observation& o) { return o.observer == observer; });
  }
  // Calls the observers of `name` in the order they were added. A callback
  // may add or remove observers; one removed meanwhile is not called.
  void post(InputSourceNotification name) const {
    std::vector<Observation> observations = observations_;
    for (const Observation& o : observations) {
      if (o.name == name &&
          std::find(observations_.begin(), observations_.end(), o) != observations_.end()) {
        o.callback(o.observer, name);
      }
    }
  }

 private:
  struct Observation {
    void* observer;
    InputSourceObserverCallback callback;
    InputSourceNotification name;
    friend bool operator==(const Observation&, const Observation&) = default;
  };
  std::vector<Observation> observations_;
};

class InputSources {
 public:
  virtual ~InputSources() = default;

  // The selected keyboard source, or nullopt when there is none.
  virtual std::optional<InputSource> currentKeyboardInputSource() = 0;
  // Enabled, select-capable keyboard sources in the system's order; nullopt
  // when the system gives no list at all (not the same as an empty list).
  virtual std::optional<std::vector<InputSource>> enabledSelectableKeyboardSources() = 0;
  // Selects a source from that list. 0 on success, else a platform status.
  virtual std::int32_t selectInputSource(const InputSource& source) = 0;

  virtual void addObserver(void* observer, InputSourceObserverCallback callback,
                           InputSourceNotification name) = 0;
  // After this returns no callback for `observer` runs any more.
  virtual void removeEveryObserver(void* observer) = 0;
};

}  // namespace vexilo::platform
