// SPDX-License-Identifier: MIT
// KRACONV.COM: the converter on the real adapter and DOS.
#include "convert/converter.h"
#include "convert/dos/bios_screen.h"
#include "convert/dos/dos_runtime_host.h"
#include "lowlevel/dos/start.h"

extern "C" uint8_t DosMain(const char* tail, uint16_t length) {
  kra::RealMachine machine;
  kra::BiosScreen screen(machine);
  kra::DosRuntimeHost host(machine);
  kra::Runtime runtime(machine.platform, screen, host);
  kra::Converter converter{machine.platform, screen, runtime};
  // Errorlevel 1 for the usage lines, 2 for a picture refused; 255 comes from the fatal end.
  return static_cast<uint8_t>(kra::KRACONV(converter, kra::Text{length, tail}));
}
