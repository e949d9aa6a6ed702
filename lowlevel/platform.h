// SPDX-License-Identifier: MIT
#pragma once
// What every routine of the low-level library is handed: the platform it runs on. Each test
// builds its own models and hands them over; the DOS build hands over the real machine.
#include "lowlevel/display_adapter.h"
#include "lowlevel/dos_services.h"
#include "lowlevel/real_mode_memory.h"

namespace kra {

struct Platform {
  DosServices& dos;
  DisplayAdapter& adapter;
  RealModeMemory& memory;
};

}  // namespace kra
