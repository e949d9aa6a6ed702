#include "convert/host/host_runtime.h"

#include <stdint.h>
#include <time.h>
#include <unistd.h>

// The first byte of the executable's image, where the loader put it: statement addresses are
// offsets from here, which is what `addr2line -e kraconv` takes.
extern "C" const char __executable_start;

namespace kra {

void HostRuntime::ConsoleWrite(const char* chars, uint16_t length) {
  // DOS ends lines with CR LF; the host's terminal and files take LF alone.
  for (uint16_t i = 0; i < length; ++i)
    if (chars[i] != '\r') fputc(chars[i], console_);
  fflush(console_);
}

void HostRuntime::Pause() {
  timespec t = {0, 300 * 1000 * 1000};
  nanosleep(&t, nullptr);
}

void HostRuntime::StatementAddress(const void* return_address, uint16_t& high, uint16_t& low) {
  uintptr_t offset = reinterpret_cast<uintptr_t>(return_address) -
                     reinterpret_cast<uintptr_t>(&__executable_start);
  high = static_cast<uint16_t>(offset >> 16);
  low = static_cast<uint16_t>(offset);
}

bool HostRuntime::StandardStreamsRedirected() { return !isatty(0) || !isatty(1); }

}  // namespace kra
