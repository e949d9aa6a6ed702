// SPDX-License-Identifier: MIT
#pragma once
// One host machine: real-mode memory, an EGA or VGA adapter and DOS over a host folder, wired
// together. Each test or program run makes its own; nothing of it is global.
#include <filesystem>

#include "lowlevel/host/adapter_model.h"
#include "lowlevel/host/dos_model.h"
#include "lowlevel/host/memory_model.h"
#include "lowlevel/platform.h"

namespace kra {

class HostMachine {
 public:
  HostMachine(AdapterFlavour flavour, const std::filesystem::path& folder,
              DosModelOptions options = {})
      : adapter_(flavour, memory_),
        dos_(folder, memory_, std::move(options)), platform_{dos_, adapter_, memory_} {
    memory_.AttachDisplay(&adapter_);
    // A .COM program's data segment is its PSP's segment.
    memory_.SetOwnDataSegment(dos_.ProgramPsp());
  }
  HostMachine(const HostMachine&) = delete;
  HostMachine& operator=(const HostMachine&) = delete;

  Platform& platform() { return platform_; }
  MemoryModel& memory() { return memory_; }
  AdapterModel& adapter() { return adapter_; }
  DosModel& dos() { return dos_; }

 private:
  MemoryModel memory_;
  AdapterModel adapter_;
  DosModel dos_;
  Platform platform_;
};

}  // namespace kra
