// SPDX-License-Identifier: MIT
// The grabber's capture when DOS fails it, through the DOS model: the disk fills up in the
// middle of a plane, the create or the open is refused, a read-only file holds the next name.
// A failed capture must say so (the failure tone, never the beep), must leave every earlier
// capture as it was, and the grabber must go on working: the next capture, with the fault
// gone, writes a complete file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "codec/format.h"
#include "grab/capture.h"
#include "lowlevel/host/host_machine.h"
#include "tests/faults/run_program.h"

namespace kra::test {
namespace {

class Devices final : public CaptureDevices {
 public:
  explicit Devices(HostMachine& m) : m_(m) {}
  void VideoInterrupt(InterruptRegisters& regs) override { m_.adapter().VideoBios(regs); }
  void Tone(uint16_t hertz, uint8_t ticks) override { tones.push_back({hertz, ticks}); }
  PlaneWords Words(uint16_t segment) override { return PlaneWords(m_.memory().WordsAt(segment)); }
  // The kernel's shadow as a mode set leaves it, unless a test sets it.
  void CopyPaletteShadow(uint16_t segment) override {
    for (uint16_t i = 0; i < 17; ++i) m_.memory().WriteByte({segment, i}, shadow[i]);
  }
  uint8_t shadow[17] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38,
                        0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x00};
  std::vector<std::pair<uint16_t, uint8_t>> tones;

 private:
  HostMachine& m_;
};

// A grabber as start-up leaves it, over its own machine and folder, with a screen whose planes
// all differ (so that a plane mix-up would show) and have both runs and literals.
struct Grabber {
  TempFolder folder;
  HostMachine machine{AdapterFlavour::EGA, folder.path()};
  Devices devices{machine};
  GrabberState state{};

  Grabber() {
    InterruptRegisters set_mode{0x0010, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    machine.adapter().VideoBios(set_mode);
    uint16_t largest = 0;
    auto block = [&](uint16_t bytes) {
      DosResult r = machine.dos().Allocate(static_cast<uint16_t>((bytes + 15) / 16), largest);
      EXPECT_FALSE(r.carry);
      return r.ax;
    };
    state.capture_number = 0;
    state.palette_segment = block(PALETTE_BUFFER_BYTES);
    state.plane_segment = block(EGA_PLANE_WORDS * 2);
    state.coded_segment = block(EGA_PLANE_WORDS * 2 + 2);
    state.handle = -1;
    for (int k = 0; k < 4; ++k) {
      uint8_t* plane = machine.adapter().MutablePlane(k);
      for (int i = 0; i < EGA_PLANE_WORDS * 2; ++i)
        plane[i] = (i / 80) % (k + 2) == 0 ? 0x00 : static_cast<uint8_t>(i * (k + 3));
    }
  }
  bool Capture() { return CaptureSteps(machine.platform(), devices, EGA_GRABBER, state); }
  std::vector<uint8_t> File(const std::string& dos_name) {
    auto path = machine.dos().HostPath(dos_name);
    return path ? ReadBytes(*path) : std::vector<uint8_t>{};
  }
};

// What a fault-free capture of that screen writes.
const std::vector<uint8_t>& GoodCapture() {
  static const std::vector<uint8_t> file = [] {
    Grabber g;
    EXPECT_TRUE(g.Capture());
    return g.File("KRA1.KRA");
  }();
  return file;
}

struct GrabberFault {
  const char* name;
  DosFaults faults;       // in force for the second capture only
  bool read_only_kra2;    // a read-only KRA2.KRA is there before it
  bool fails;             // the second capture cannot be written
  const char* next_name;  // where the third capture goes
};

void PrintTo(const GrabberFault& f, std::ostream* os) { *os << f.name; }

DosFaults Fault(uint16_t create, uint16_t open, int64_t limit) {
  DosFaults f;
  f.name_pattern = "KRA*.KRA";
  f.create_error = create;
  f.open_error = open;
  f.write_limit = limit;
  return f;
}

class GrabberFaultTest : public ::testing::TestWithParam<GrabberFault> {};

TEST_P(GrabberFaultTest, FailsAudiblyKeepsEarlierCapturesAndGoesOn) {
  const GrabberFault& f = GetParam();
  ASSERT_GT(GoodCapture().size(), 48u + 13000u)
      << "the fault offsets below must lie inside the file";
  Grabber g;
  ASSERT_TRUE(g.Capture());  // KRA1.KRA
  const std::vector<uint8_t> kra2_before = {'m', 'i', 'n', 'e'};
  if (f.read_only_kra2) {
    WriteBytes(g.folder / "KRA2.KRA", kra2_before);
    ASSERT_TRUE(g.machine.dos().SetAttributes("KRA2.KRA", ATTR_READ_ONLY));
  }

  g.machine.dos().SetFaults(f.faults);
  EXPECT_EQ(g.Capture(), !f.fails);
  ASSERT_EQ(g.devices.tones.size(), 2u);
  if (f.fails) {
    EXPECT_EQ(g.devices.tones[1].first, FAILURE_HERTZ) << "a failed capture beeped as a good one";
  } else {
    EXPECT_EQ(g.devices.tones[1].first, BEEP_HERTZ);
  }

  g.machine.dos().SetFaults(DosFaults{});
  EXPECT_TRUE(g.Capture());
  EXPECT_EQ(g.File("KRA1.KRA"), GoodCapture()) << "an earlier capture was changed";
  if (f.read_only_kra2) {
    EXPECT_EQ(g.File("KRA2.KRA"), kra2_before);
  }
  EXPECT_EQ(g.File(f.next_name), GoodCapture()) << "the grabber did not go on working";
}

// The sample screen's file: 48 palette bytes, then plane 0's stream; 48 + 200 lies inside
// plane 0, 48 + 13000 inside a later plane.
INSTANTIATE_TEST_SUITE_P(
    Faults, GrabberFaultTest,
    ::testing::Values(
        GrabberFault{"disk_full_in_plane_0", Fault(0, 0, 48 + 200), false, true, "KRA3.KRA"},
        GrabberFault{"disk_full_in_a_later_plane", Fault(0, 0, 48 + 13000), false, true,
                     "KRA3.KRA"},
        GrabberFault{"disk_full_in_palette_block", Fault(0, 0, 10), false, true, "KRA3.KRA"},
        GrabberFault{"create_refused", Fault(DOS_ACCESS_DENIED, 0, -1), false, true, "KRA3.KRA"},
        GrabberFault{"open_refused", Fault(0, DOS_TOO_MANY_OPEN_FILES, -1), false, true,
                     "KRA3.KRA"},
        GrabberFault{"read_only_file_holds_the_name", DosFaults{}, true, false, "KRA4.KRA"}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace kra::test
