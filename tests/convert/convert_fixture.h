// SPDX-License-Identifier: MIT
#pragma once
// A fresh converter over fresh models for each test: a VGA adapter model, DOS over a
// temporary folder, the host screen drawing into the adapter, and a run time whose fatal end
// comes back to the test as ProgramExit. Keys come from a scripted source that can look at the
// screen when a wait begins.
#include <stdio.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "convert/converter.h"
#include "convert/host/host_runtime.h"
#include "convert/host/host_screen.h"
#include "convert/host/keys.h"
#include "lowlevel/host/host_machine.h"
#include "tests/support/files.h"

namespace kra::test {

// A key is always there; each time a wait starts (the first poll after a key was taken) the
// test's probe sees the machine as it is at that moment.
class ProbeKeys final : public KeySource {
 public:
  std::function<void(int wait)> at_wait;
  int keys_taken = 0;
  bool KeyReady() override {
    if (!probed_) {
      probed_ = true;
      if (at_wait) at_wait(keys_taken);
    }
    return true;
  }
  void TakeKey() override {
    ++keys_taken;
    probed_ = false;
  }

 private:
  bool probed_ = false;
};

// Runs a shell command; fails the test when it does not succeed.
void Shell(const std::string& command);

// A picture of colour numbers, 640 wide, and the palette that goes into its header.
struct Picture {
  int width = 640;
  int height = 350;
  std::vector<uint8_t> colour;  // width * height colour numbers 0 to 15
  uint8_t palette[16][3] = {};  // red, green, blue of each colour number
  uint8_t& At(int x, int y) { return colour[static_cast<size_t>(y) * width + x]; }
};
// Writes `picture` as a four-plane PCX file through netpbm's ppmtopcx.
void WritePcxWithNetpbm(const Picture& picture, const std::filesystem::path& pcx);
// Decodes a PCX file with netpbm's pcxtoppm: width, height and 0xRRGGBB per pixel.
struct Rgb24Image {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};
Rgb24Image DecodePcxWithNetpbm(const std::filesystem::path& pcx);

struct Machine {
  explicit Machine(DosModelOptions options = {});
  ~Machine();

  TempFolder temp_folder{"kraconv-test"};  // drive C:, removed after the models that use it
  std::filesystem::path folder;
  std::unique_ptr<HostMachine> machine;
  MemoryModel* memory;
  AdapterModel* adapter;
  DosModel* dos;
  Platform* platform;
  ProbeKeys keys;
  FILE* text = nullptr;     // the terminal: banner and usage lines
  FILE* console = nullptr;  // DOS console output: the fatal error report
  FILE* errors = nullptr;   // standard error: the lines in words after a report or a refusal
  bool redirected = true;
  std::unique_ptr<HostScreen> screen;
  std::unique_ptr<HostRuntime> host;
  std::unique_ptr<Runtime> runtime;
  std::unique_ptr<Converter> converter;

  // Remakes the screen and run time after `redirected` or `keys` changed.
  void Rewire();
  // Runs KRACONV with this command tail; the exit status, from its return or its fatal end.
  int Run(const std::string& tail);
  // The graphics mode on a cleared screen, as the main flow leaves it for the PCX reader.
  void ClearedGraphicsScreen();
  std::string Text() const { return Contents(text); }
  std::string Console() const { return Contents(console); }
  std::string Errors() const { return Contents(errors); }
  std::filesystem::path File(const std::string& name) const { return folder / name; }

 private:
  static std::string Contents(FILE* f);
};

}  // namespace kra::test
