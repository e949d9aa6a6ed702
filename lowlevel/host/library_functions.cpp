// SPDX-License-Identifier: MIT
#include "lowlevel/host/library_functions.h"

#include <dlfcn.h>

namespace kra {

std::string LibraryFailure::Text() const {
  if (loaded) return library + " has no " + missing;
  return reason.empty() ? library : reason;
}

bool LoadFunctions(const char* library, const std::vector<FunctionSlot>& slots,
                   LibraryFailure& failure) {
  // A stale `loaded` from an earlier call would make Text() name a missing function after a failed
  // dlopen.
  failure = LibraryFailure{};
  failure.library = library;
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    // A null pointer must not be assigned to a std::string; `reason` then stays empty and Text()
    // falls back to the library's name.
    if (reason != nullptr) failure.reason = reason;
    return false;
  }
  for (const FunctionSlot& slot : slots) {
    *slot.address = dlsym(handle, slot.name);
    if (*slot.address == nullptr && !slot.optional) {
      failure.loaded = true;
      failure.missing = slot.name;
      // Slots filled before this one may dangle from here on.
      dlclose(handle);
      return false;
    }
  }
  return true;
}

}  // namespace kra
