// SPDX-License-Identifier: MIT
#pragma once
// What the low-level tests share: a fresh host folder per test, a machine over it, and small
// helpers to put bytes into and take them out of host files and real-mode memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lowlevel/host/host_machine.h"
#include "tests/support/files.h"

namespace kra::test {

// Names of the entries of a host folder, sorted.
inline std::vector<std::string> Entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline Text AsText(const std::string& s) { return {static_cast<uint16_t>(s.size()), s.data()}; }

class MachineTest : public ::testing::Test {
 protected:
  explicit MachineTest(AdapterFlavour flavour = AdapterFlavour::EGA)
      : machine_(flavour, folder_.path()), p_(machine_.platform()) {
    machine_.dos().CaptureConsole();
  }

  std::filesystem::path Host(const std::string& name) const { return folder_.path() / name; }

  // A fresh memory block of `paragraphs`, as a program would get one.
  uint16_t Block(uint16_t paragraphs) {
    uint16_t largest = 0;
    const DosResult r = machine_.dos().Allocate(paragraphs, largest);
    EXPECT_FALSE(r.carry);
    return r.ax;
  }

  void PutMemory(FarAddress a, const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      machine_.memory().WriteByte({a.segment, static_cast<uint16_t>(a.offset + i)},
                                  static_cast<uint8_t>(bytes[i]));
    }
  }
  std::string GetMemory(FarAddress a, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
      out.push_back(static_cast<char>(
          machine_.memory().ReadByte({a.segment, static_cast<uint16_t>(a.offset + i)})));
    }
    return out;
  }

  TempFolder folder_{"kra-lowlevel"};
  HostMachine machine_;
  Platform& p_;
};

}  // namespace kra::test
