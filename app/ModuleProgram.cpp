// A loaded module's log: every line is handed to the executable's writer,
// so that the process has one writer however many modules it loaded.
#include <atomic>
#include <string_view>

#include "app/ModuleEntries.h"
#include "core/Log.h"

namespace vexilo {

namespace {

std::atomic<const VexiloProgram*> gProgram{nullptr};

}  // namespace

namespace modules {

void adoptProgram(const VexiloProgram* program) {
  const VexiloProgram* none = nullptr;
  gProgram.compare_exchange_strong(none, program);
}

const VexiloProgram* adoptedProgram() {
  return gProgram.load();
}

}  // namespace modules

void logLine(std::string_view message) {
  const VexiloProgram* program = gProgram.load();
  if (program != nullptr && program->logLine != nullptr) {
    program->logLine(message.data(), message.size());
  }
}

void closeLog() {
  const VexiloProgram* program = gProgram.load();
  if (program != nullptr && program->closeLog != nullptr) {
    program->closeLog();
  }
}

}  // namespace vexilo
