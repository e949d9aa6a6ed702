// SPDX-License-Identifier: MIT
// The grabber's capture over the host models: the file it writes for a screen whose streams
// are worked out by hand, the numbering of its names, the failure tone, the VGA build's
// palette block, and the saver's file for the same screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "grab/capture.h"
#include "lowlevel/host/host_machine.h"

#include "tests/convert/convert_fixture.h"
#include "tests/support/files.h"

namespace kra::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct ToneCall {
  uint16_t hertz;
  uint8_t ticks;
  friend bool operator==(const ToneCall&, const ToneCall&) = default;
};

class HostDevices final : public CaptureDevices {
 public:
  explicit HostDevices(HostMachine& m) : m_(m) {}
  void VideoInterrupt(InterruptRegisters& regs) override { m_.adapter().VideoBios(regs); }
  void Tone(uint16_t hertz, uint8_t ticks) override { tones.push_back({hertz, ticks}); }
  PlaneWords Words(uint16_t segment) override { return PlaneWords(m_.memory().WordsAt(segment)); }
  // The kernel's shadow as a mode set leaves it, unless a test sets it.
  void CopyPaletteShadow(uint16_t segment) override {
    for (uint16_t i = 0; i < 17; ++i) m_.memory().WriteByte({segment, i}, shadow[i]);
  }
  uint8_t shadow[17] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38,
                        0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x00};
  std::vector<ToneCall> tones;

 private:
  HostMachine& m_;
};

void Bios(HostMachine& m, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0,
          uint16_t es = 0) {
  InterruptRegisters r{ax, bx, cx, dx, 0, 0, 0, 0, 0, es};
  m.adapter().VideoBios(r);
}

// The grabber as its start-up leaves it: three zero-filled blocks and capture number 0.
struct Grabber {
  Grabber(AdapterFlavour flavour, const GrabberConstants& k, DosModelOptions options = {})
      : machine(flavour, folder, std::move(options)), devices(machine), constants(k) {
    state.palette_segment = Block(PALETTE_BUFFER_BYTES);
    state.plane_segment = Block(2 * k.plane_words);
    state.coded_segment = Block(2 * k.plane_words + 2);
  }
  uint16_t Block(uint32_t bytes) {
    uint16_t largest = 0;
    DosResult r = machine.dos().Allocate(static_cast<uint16_t>((bytes + 15) / 16), largest);
    EXPECT_FALSE(r.carry);
    machine.memory().FillWords({r.ax, 0}, 0, static_cast<uint16_t>((bytes + 1) / 2));
    return r.ax;
  }
  bool Capture() { return CaptureSteps(machine.platform(), devices, constants, state); }
  std::string LastName() const { return std::string(state.name_chars, state.name_length); }
  uint8_t* Plane(int k) { return machine.adapter().MutablePlane(k); }

  TempFolder temp_folder{"kra-grab-capture"};  // drive C:, removed after the machine
  const fs::path folder = temp_folder.path();
  HostMachine machine;
  HostDevices devices;
  const GrabberConstants& constants;
  GrabberState state{};
};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A mode 10h screen whose four plane streams differ and are short enough to write by hand.
void DrawHandScreen(Grabber& g) {
  Bios(g.machine, 0x0010);
  for (int i = 0; i < 28000; ++i) g.Plane(0)[i] = 0xFF;  // all FFFFh
  // Plane 1 stays zero. Plane 2: 1234h, then the run mark 3E89h, which is substituted.
  const uint8_t head[] = {0x34, 0x12, 0x89, 0x3E};
  for (int i = 0; i < 4; ++i) g.Plane(2)[i] = head[i];
  g.Plane(3)[27998] = 0xFF;  // plane 3: 13999 zero words, then one FFFFh
  g.Plane(3)[27999] = 0xFF;
  // A byte past the 28000 that belong to the screen, which must not be saved.
  g.Plane(1)[28000] = 0x55;
}

const Bytes HAND_PLANE_STREAMS = {0x88, 0x3E, 0xB0, 0x36, 0x0F, 0x27,  // 16008, 14000, 9999
                                  0x0F, 0x27,                          // 9999
                                  0x34, 0x12, 0x87, 0x3E, 0x0F, 0x27,  // 1234h, 16007, 9999
                                  0x89, 0x3E, 0xAF, 0x36, 0xFF, 0xFF,
                                  0x0F, 0x27};  // 16009, 13999, FFFFh, 9999

TEST(Capture, WritesPaletteBlockAndPlaneStreamsOfTheScreen) {
  // The VGA model reads its palette registers back, so the block shows what was set.
  Grabber g(AdapterFlavour::VGA, EGA_GRABBER);
  DrawHandScreen(g);
  const Bytes palette = {0x3F, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                         0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x2A};
  const uint16_t scratch = g.Block(32);
  for (size_t i = 0; i < palette.size(); ++i)
    g.machine.memory().WriteByte({scratch, static_cast<uint16_t>(i)}, palette[i]);
  Bios(g.machine, 0x1002, 0, 0, 0, scratch);

  // The program was reading plane 2, and had selected the bit mask register.
  g.machine.adapter().OutByte(GRAPHICS_INDEX_PORT, GRAPHICS_READ_MAP_SELECT);
  g.machine.adapter().OutByte(GRAPHICS_DATA_PORT, 2);
  g.machine.adapter().OutByte(GRAPHICS_INDEX_PORT, 0x08);

  EXPECT_TRUE(g.Capture());
  EXPECT_EQ(g.LastName(), "KRA1.KRA");
  EXPECT_EQ(ReadBytes(g.folder / "KRA1.KRA"), Concat({palette, Bytes(31, 0), HAND_PLANE_STREAMS}));
  EXPECT_EQ(g.devices.tones, (std::vector<ToneCall>{{440, 2}}));
  // A VGA's graphics controller reads back, so it is given back.
  EXPECT_EQ(g.machine.adapter().ReadMapSelect(), 2);
  EXPECT_EQ(g.machine.adapter().InByte(GRAPHICS_INDEX_PORT), 0x08);
  EXPECT_EQ(g.machine.dos().OpenHandleCount(), 5);  // the capture file is closed again
}

// An EGA's BIOS stores nothing for AX = 1009h: the kernel's shadow fills the block instead;
// its graphics controller cannot be read, so the capture leaves it at plane 3.
TEST(Capture, EgaPaletteBlockComesFromTheShadowWhereRegistersCannotBeRead) {
  Grabber g(AdapterFlavour::EGA, EGA_GRABBER);
  DrawHandScreen(g);
  const Bytes shadow = {0x00, 0x3F, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38,
                        0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x11};
  std::copy(shadow.begin(), shadow.end(), g.devices.shadow);
  g.Capture();
  EXPECT_EQ(ReadBytes(g.folder / "KRA1.KRA"), Concat({shadow, Bytes(31, 0), HAND_PLANE_STREAMS}));
  EXPECT_EQ(g.machine.adapter().ReadMapSelect(), 3);
}

struct NumberingCase {
  const char* name;
  std::vector<std::pair<std::string, uint16_t>> existing;  // DOS name, attributes
  std::vector<std::string> captures;
  friend void PrintTo(const NumberingCase& c, std::ostream* os) { *os << c.name; }
};

class Numbering : public ::testing::TestWithParam<NumberingCase> {};

TEST_P(Numbering, TakesTheNextFreeNameAndKeepsCounting) {
  Grabber g(AdapterFlavour::VGA, EGA_GRABBER);
  Bios(g.machine, 0x0010);
  const Bytes keep = {'k', 'e', 'e', 'p'};
  for (const auto& [name, attributes] : GetParam().existing) {
    WriteBytes(g.folder / name, keep);
    ASSERT_TRUE(g.machine.dos().SetAttributes(name, attributes));
  }
  for (const std::string& want : GetParam().captures) {
    EXPECT_TRUE(g.Capture());
    EXPECT_EQ(g.LastName(), want);
    EXPECT_EQ(ReadBytes(g.folder / want).size(), 48u + 4 * 2);
  }
  for (const auto& [name, attributes] : GetParam().existing) {
    EXPECT_EQ(ReadBytes(g.folder / name), keep) << name << " was overwritten";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, Numbering,
    ::testing::Values(
        NumberingCase{"empty_folder", {}, {"KRA1.KRA", "KRA2.KRA"}},
        NumberingCase{"first_two_taken", {{"KRA1.KRA", 0x20}, {"KRA2.KRA", 0x20}}, {"KRA3.KRA"}},
        NumberingCase{"gap_is_filled_once", {{"KRA2.KRA", 0x20}}, {"KRA1.KRA", "KRA3.KRA"}},
        NumberingCase{"hidden_counts", {{"KRA1.KRA", 0x22}}, {"KRA2.KRA"}},
        NumberingCase{"system_counts", {{"KRA1.KRA", 0x24}}, {"KRA2.KRA"}},
        NumberingCase{"read_only_counts", {{"KRA1.KRA", 0x21}}, {"KRA2.KRA"}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Capture, NumberOfADeletedFileIsNotUsedAgain) {
  Grabber g(AdapterFlavour::VGA, EGA_GRABBER);
  Bios(g.machine, 0x0010);
  g.Capture();
  fs::remove(g.folder / "KRA1.KRA");
  g.Capture();
  EXPECT_EQ(g.LastName(), "KRA2.KRA");
}

// Numbers end at 32767: the capture after it writes nothing, sounds the failure tone and
// keeps the number, whether 32767 was written or found taken.
TEST(Capture, NumbersEndAt32767) {
  for (bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "KRA32767.KRA exists" : "empty folder");
    Grabber g(AdapterFlavour::VGA, EGA_GRABBER);
    Bios(g.machine, 0x0010);
    if (taken) WriteBytes(g.folder / "KRA32767.KRA", {'k'});
    g.state.capture_number = 32766;
    EXPECT_EQ(g.Capture(), !taken);
    if (!taken) {
      EXPECT_EQ(g.LastName(), "KRA32767.KRA");
      EXPECT_FALSE(g.Capture());
    }
    EXPECT_EQ(g.state.capture_number, 32767);
    EXPECT_EQ(g.devices.tones.back(), (ToneCall{110, 6}));
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(g.folder))
      files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"KRA32767.KRA"});
  }
}

// A text screen is no picture: every text mode the BIOS can be in is refused without a file,
// without a register write and without using up a number; the next graphics screen gets it.
TEST(Capture, TextModesAreRefusedWithTheFailureToneAndKeepTheirNumber) {
  Grabber g(AdapterFlavour::VGA, EGA_GRABBER);
  g.machine.adapter().OutByte(GRAPHICS_INDEX_PORT, GRAPHICS_READ_MAP_SELECT);
  g.machine.adapter().OutByte(GRAPHICS_DATA_PORT, 1);
  g.machine.adapter().OutByte(GRAPHICS_INDEX_PORT, 0x08);
  for (uint8_t mode : {0x00, 0x01, 0x02, 0x03, 0x07}) {
    SCOPED_TRACE(int(mode));
    g.machine.memory().WriteByte({0x0040, 0x0049}, mode);
    g.devices.tones.clear();
    EXPECT_FALSE(g.Capture());
    EXPECT_EQ(g.devices.tones, (std::vector<ToneCall>{{110, 6}}));
    EXPECT_EQ(g.state.capture_number, 0);
    EXPECT_TRUE(fs::is_empty(g.folder));
    EXPECT_EQ(g.machine.adapter().ReadMapSelect(), 1);
    EXPECT_EQ(g.machine.adapter().InByte(GRAPHICS_INDEX_PORT), 0x08);
  }
  DrawHandScreen(g);
  EXPECT_TRUE(g.Capture());
  EXPECT_EQ(g.LastName(), "KRA1.KRA");
}

struct FailureCase {
  const char* name;
  DosFaults faults;
  int file_bytes;  // what is left of KRA1.KRA; -1: no file
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class Failure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failure, SoundsTheLowToneAndUsesTheNumberUp) {
  Grabber g(AdapterFlavour::VGA, EGA_GRABBER);
  DrawHandScreen(g);
  g.machine.dos().SetFaults(GetParam().faults);
  EXPECT_FALSE(g.Capture());
  EXPECT_EQ(g.devices.tones, (std::vector<ToneCall>{{110, 6}}));
  if (GetParam().file_bytes < 0) {
    EXPECT_FALSE(fs::exists(g.folder / "KRA1.KRA"));
  } else {
    EXPECT_EQ(ReadBytes(g.folder / "KRA1.KRA").size(), static_cast<size_t>(GetParam().file_bytes));
  }
  EXPECT_EQ(g.machine.dos().OpenHandleCount(), 5);

  g.machine.dos().SetFaults({});
  EXPECT_TRUE(g.Capture());
  EXPECT_EQ(g.LastName(), "KRA2.KRA");
  EXPECT_EQ(g.devices.tones.back(), (ToneCall{440, 2}));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Failure,
    ::testing::Values(FailureCase{"create_refused", DosFaults{"KRA1.KRA", 5, 0, 0, -1}, -1},
                      FailureCase{"open_refused", DosFaults{"KRA1.KRA", 0, 5, 0, -1}, 0},
                      FailureCase{"disk_full_in_a_plane", DosFaults{"", 0, 0, 0, 60}, 60},
                      FailureCase{"disk_full_in_the_palette", DosFaults{"", 0, 0, 0, 10}, 10}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Capture, VgaBuildSavesDacTriplesAndTallPlanes) {
  Grabber g(AdapterFlavour::VGA, VGA_GRABBER);
  Bios(g.machine, 0x0012);
  // Palette registers as the identity: colour k shows DAC register k.
  for (uint16_t k = 0; k < 16; ++k) Bios(g.machine, 0x1000, static_cast<uint16_t>(k << 8 | k));
  Bytes dac;
  for (uint16_t k = 0; k < 16; ++k) {
    const uint8_t r = static_cast<uint8_t>(k), gr = static_cast<uint8_t>(63 - k),
                  b = static_cast<uint8_t>(2 * k + 1);
    Bios(g.machine, 0x1010, k, static_cast<uint16_t>(gr << 8 | b), static_cast<uint16_t>(r << 8));
    dac.insert(dac.end(), {r, gr, b});
  }
  for (int i = 0; i < 38400; ++i) g.Plane(1)[i] = 0xFF;
  g.Plane(0)[38400] = 0x77;  // past the screen

  EXPECT_TRUE(g.Capture());
  EXPECT_EQ(g.LastName(), "KRO1.kro");
  const Bytes zero = {0x0F, 0x27}, ones = {0x88, 0x3E, 0x00, 0x4B, 0x0F, 0x27};
  EXPECT_EQ(ReadBytes(g.folder / "KRO1.kro"), Concat({dac, zero, ones, zero, zero}));
  EXPECT_EQ(g.devices.tones, (std::vector<ToneCall>{{440, 1}}));
}

// Mode 12h as the BIOS sets it: colour 6 shows DAC 14h and colours 8-15 DAC 38h-3Fh, which
// hold the EGA colours; the block holds the 16 colours that the screen shows.
TEST(Capture, VgaBuildSavesTheColoursThatTheScreenShows) {
  Grabber g(AdapterFlavour::VGA, VGA_GRABBER);
  Bios(g.machine, 0x0012);
  EXPECT_TRUE(g.Capture());
  const Bytes standard = {0x00, 0x00, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x2A, 0x00, 0x00, 0x2A, 0x2A,
                          0x2A, 0x00, 0x00, 0x2A, 0x00, 0x2A, 0x2A, 0x15, 0x00, 0x2A, 0x2A, 0x2A,
                          0x15, 0x15, 0x15, 0x15, 0x15, 0x3F, 0x15, 0x3F, 0x15, 0x15, 0x3F, 0x3F,
                          0x3F, 0x15, 0x15, 0x3F, 0x15, 0x3F, 0x3F, 0x3F, 0x15, 0x3F, 0x3F, 0x3F};
  const Bytes file = ReadBytes(g.folder / "KRO1.kro");
  ASSERT_GE(file.size(), 48u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 48), standard);
}

TEST(Capture, FileIsTheSaversFileForTheSameScreen) {
  test::Machine m;
  m.ClearedGraphicsScreen();
  // Stripes that differ per plane, with every kind of stream word among them.
  for (int k = 0; k < 4; ++k) {
    uint8_t* plane = m.adapter->MutablePlane(k);
    for (int i = 0; i < 28000; ++i) {
      plane[i] = (i / 80 + i % 80) % (k + 2) == 0 ? 0xFF : static_cast<uint8_t>(i * (k + 3));
    }
    plane[100 + k] = 0x0F;  // a 270Fh word
    plane[101 + k] = 0x27;
  }
  Bios(*m.machine, 0x1000, static_cast<uint16_t>(0x2A << 8 | 5));

  HostDevices devices(*m.machine);
  GrabberState state{};
  for (uint16_t* segment : {&state.palette_segment, &state.plane_segment, &state.coded_segment}) {
    uint16_t largest = 0;
    DosResult r = m.dos->Allocate(0x0FFF, largest);
    ASSERT_FALSE(r.carry);
    m.memory->FillWords({r.ax, 0}, 0, 0x7FF8);
    *segment = r.ax;
  }
  ASSERT_TRUE(CaptureSteps(*m.platform, devices, EGA_GRABBER, state));
  KRASAVE(*m.converter, Text{3, "PIC"});
  EXPECT_EQ(ReadBytes(m.File("KRA1.KRA")), ReadBytes(m.File("PIC.kra")));
}

}  // namespace
}  // namespace kra::test
