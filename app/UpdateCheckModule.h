// The update check as the update module exports it to the desktop module.
// Only C types cross: neither module may free what the other allocated.
#pragma once

#include <stddef.h>

extern "C" {

// One check's outcome. The pointers belong to the update module and are
// valid only during the receiver's call.
struct VexiloUpdateCheckOutcome {
  // 0 failed, 1 nothing newer, 2 a newer release.
  int outcome;
  // Failed: the UpdateFailure::Kind in declaration order, and its message.
  int failureKind;
  const char* failureMessage;
  // A newer release.
  const char* version;
  long long build;
  const char* url;
  const char* sha256;
  const char* notes;
  const char* minOS;
  const unsigned char* signedEnvelope;  // null when absent
  size_t signedEnvelopeSize;
};

typedef void (*VexiloUpdateCheckReceiver)(const struct VexiloUpdateCheckOutcome* outcome,
                                          void* context);

// Runs one blocking feed check for the installed build and hands its outcome
// to `receiver` before returning. Callable from any thread, one at a time.
struct VexiloProgram;
typedef void (*VexiloFetchAvailableUpdate)(const struct VexiloProgram* program,
                                           long long currentBuild, const char* currentVersion,
                                           VexiloUpdateCheckReceiver receiver, void* context);

// Ends a check in flight at once (it fails) and makes every later one fail
// without touching the network: the program is quitting. Any thread.
typedef void (*VexiloStopUpdateChecks)(void);
}
