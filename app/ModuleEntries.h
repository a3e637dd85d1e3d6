// The C entries of the modules. The program reaches them through dlopen and
// dlsym, so the linker never sees the program and a module agree on a name
// or a signature; both sides include this one declaration instead, and the
// program names an entry only through VEXILO_MODULE_ENTRY, which does not
// compile for a function that is not declared here with this type.
#pragma once

#include "app/DesktopFacts.h"
#include "app/UpdateCheckModule.h"

#include <stddef.h>

// Only C types cross: the program carries its own copy of the C++ runtime.
#define VEXILO_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {
// What the executable hands every module entry: its one log writer and the
// values a module needs. It lives as long as the process.
struct VexiloProgram {
  // Appends one line, given without its line end, to the process's log.
  // Any thread.
  void (*logLine)(const char* message, size_t size);
  // Closes the log file; a later line opens it again.
  void (*closeLog)(void);
  // The log file's path.
  const char* logFilePath;
};
}

// The interactive indicator (libvexilo-desktop.so: Qt and Xlib).
VEXILO_MODULE_EXPORT int vexilo_desktop_main(const VexiloProgram* program, int argc, char** argv);
// What the doctor report needs from the desktop, read without starting the
// indicator. Fills `facts` (all zero first); 0 when the display was reached, else 1.
VEXILO_MODULE_EXPORT int vexilo_desktop_facts(const VexiloProgram* program,
                                             VexiloDesktopFacts* facts);
// "--check-update" and "--install-update" (libvexilo-update.so: OpenSSL, ICU, libcurl).
VEXILO_MODULE_EXPORT int vexilo_check_update_main(const VexiloProgram* program, int argc,
                                                  char** argv);
VEXILO_MODULE_EXPORT int vexilo_install_update_main(const VexiloProgram* program, int argc,
                                                    char** argv);
// The indicator's feed check, run from the desktop module (see UpdateCheckModule.h).
VEXILO_MODULE_EXPORT void vexilo_fetch_available_update(const VexiloProgram* program,
                                                        long long currentBuild,
                                                        const char* currentVersion,
                                                        VexiloUpdateCheckReceiver receiver,
                                                        void* context);
VEXILO_MODULE_EXPORT void vexilo_stop_update_checks(void);

namespace vexilo::modules {

using EntryFunction = int (*)(const VexiloProgram*, int, char**);

// The executable's side: what it hands every entry (set up from the program
// values; call after they are).
const VexiloProgram* programForModules();

// A module's side: makes `program` the place where this module's log lines
// go (this module defines logLine as that hand-over); call first in every
// entry. Any thread; the first call wins, later ones are the same program.
void adoptProgram(const VexiloProgram* program);
// The program this module was handed; null before any entry ran.
const VexiloProgram* adoptedProgram();

struct Entry {
  // Says which module it is in the program's failure lines.
  const char* name;
  // The module's path inside the bundle.
  const char* file;
  const char* symbol;
};

}  // namespace vexilo::modules

// The address is taken only inside sizeof: the program checks the declaration
// without linking against the module that defines it.
#define VEXILO_MODULE_ENTRY_OF_TYPE(Type, name, file, function) \
  (::vexilo::modules::Entry{name, file, (static_cast<void>(sizeof(Type{&function})), #function)})
#define VEXILO_MODULE_ENTRY(name, file, function) \
  VEXILO_MODULE_ENTRY_OF_TYPE(::vexilo::modules::EntryFunction, name, file, function)
