// SPDX-License-Identifier: MIT
#pragma once
// The converter on one host machine that lives as long as the fuzzing process, as the converter's
// fuzz targets run it: a VGA in the 640x350 mode, as the host converter runs, so the palette
// registers read back; every key wait ending at once; nothing shown; the DOS model's drive C: a
// folder of the process's own.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "convert/converter.h"
#include "convert/host/host_runtime.h"
#include "convert/host/host_screen.h"
#include "convert/host/keys.h"
#include "lowlevel/host/host_machine.h"

namespace kra::fuzz {

// Every key wait ends at once.
class NoKeys final : public KeySource {
 public:
  bool KeyReady() override { return true; }
  void TakeKey() override {}
};

// The DOS model's drive C:, made at the first call and removed when the process ends normally
// (a crashing input leaves it for a look). It is in memory (/dev/shm) where the host has that,
// so that a night's run on every core writes its millions of pictures to no disk; else under
// /tmp. The name is a plain array, so that it outlives every destructor that runs at exit; its
// last part is short enough to be held inside each path that the DOS model makes of it, rather
// than in an allocation of its own for every path.
inline const std::filesystem::path& DriveFolder() {
  static char name[] = "/dev/shm/kra-fuzz-XXXXXX";
  static const std::filesystem::path folder = [] {
    if (mkdtemp(name) == nullptr) {
      static const char on_disk[] = "/tmp/kra-fuzz-XXXXXX";
      static_assert(sizeof on_disk <= sizeof name);
      memcpy(name, on_disk, sizeof on_disk);
      if (mkdtemp(name) == nullptr) abort();
    }
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(name, ignored);
    });
    return std::filesystem::path(name);
  }();
  return folder;
}

// Puts an input as the whole of the picture file PIC.PCX on drive C:. The file is held open for
// the run, each input written over the last and cut to its length where it is shorter: no open
// and close apiece.
inline void PutPicture(const uint8_t* data, size_t size) {
  static size_t length = 0;
  static const int fd = [] {
    const int opened =
        open((DriveFolder() / "PIC.PCX").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (opened < 0) abort();
    return opened;
  }();
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) abort();
    done += static_cast<size_t>(n);
  }
  if (size < length && ftruncate(fd, static_cast<off_t>(size)) != 0) abort();
  length = size;
}

struct ConverterMachine {
  ConverterMachine()
      : machine(AdapterFlavour::VGA, DriveFolder()), nowhere(fopen("/dev/null", "w")),
        screen(machine.platform(), keys, nowhere, false), host(machine.memory(), nowhere, true),
        runtime(machine.platform(), screen, host), converter{machine.platform(), screen, runtime} {}

  HostMachine machine;
  NoKeys keys;
  FILE* nowhere;
  HostScreen screen;
  HostRuntime host;
  Runtime runtime;
  Converter converter;
};

}  // namespace kra::fuzz
