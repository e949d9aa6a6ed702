// SPDX-License-Identifier: MIT
// SNAPSHOT.COM: a small resident helper that records what the screen shows at each key wait
// of the program that runs after it. It hooks int 16h; on the first poll of each wait in the
// 640x350 mode it writes SNAPn.BIN (n = 1, 2, ...): the four planes' first 28000 bytes, read
// through the read map select, then the 17 bytes that int 10h AX = 1009h returns (palette
// registers and overscan; zero on an adapter that cannot read them back).
#include "lowlevel/dos/real_platform.h"
#include "lowlevel/dos/start.h"

extern "C" void SnapshotHook();
extern "C" uint16_t snapshot_old_vector[2];
extern "C" char __program_paragraphs[];

namespace {

using namespace kra;

constexpr uint16_t PLANE_BYTES = 28000;
uint8_t plane_copy[PLANE_BYTES];
uint8_t palette[17];
char name[] = "SNAP0.BIN";

}  // namespace

extern "C" void SnapshotScreen() {
  RealMachine m;
  uint16_t own = m.memory.OwnDataSegment();
  name[4] = static_cast<char>(name[4] + 1);
  DosResult file = m.dos.Create(name, 0x20);
  if (file.carry) return;
  for (uint8_t plane = 0; plane < 4; ++plane) {
    m.adapter.OutByte(GRAPHICS_INDEX_PORT, GRAPHICS_READ_MAP_SELECT);
    m.adapter.OutByte(GRAPHICS_DATA_PORT, plane);
    m.memory.MoveBytes({DISPLAY_SEGMENT, 0}, {own, NearOffset(plane_copy)}, PLANE_BYTES);
    m.dos.Write(file.ax, {own, NearOffset(plane_copy)}, PLANE_BYTES);
  }
  for (uint8_t& b : palette) b = 0;
  InterruptRegisters r{0x1009, 0, 0, NearOffset(palette), 0, 0, 0, 0, own, own};
  m.adapter.VideoBios(r);
  m.dos.Write(file.ax, {own, NearOffset(palette)}, sizeof palette);
  m.dos.Close(file.ax);
}

extern "C" uint8_t DosMain(const char*, uint16_t) {
  RealMachine m;
  FarAddress old = m.dos.GetVector(0x16);
  snapshot_old_vector[0] = old.offset;
  snapshot_old_vector[1] = old.segment;
  uint16_t own = m.memory.OwnDataSegment();
  m.dos.SetVector(0x16, {own, NearOffset(reinterpret_cast<const void*>(&SnapshotHook))});
  m.dos.Keep(0, NearOffset(__program_paragraphs));
  return 0;
}
