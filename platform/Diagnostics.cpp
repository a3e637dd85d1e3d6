/*
 * Holds the sink in an atomic function pointer so any thread may set it or report through it; with
 * a null sink each line is dropped.
 */
#include "platform/Diagnostics.h"

#include <atomic>

namespace vexilo::platform {

namespace {

std::atomic<DiagnosticSink> gSink{nullptr};

}  // namespace

void setDiagnosticSink(DiagnosticSink sink) {
  gSink.store(sink);
}

void reportDiagnostic(std::string_view line) {
  if (DiagnosticSink sink = gSink.load()) {
    sink(line);
  }
}

}  // namespace vexilo::platform
