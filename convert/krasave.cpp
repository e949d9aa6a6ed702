// KRASAVE: saves the 640x350 screen on display, palette registers included, as an image file.
#include "codec/format.h"
#include "codec/plane_encoder.h"
#include "convert/converter.h"
#include "convert/names.h"
#include "lowlevel/services.h"

namespace kra {

namespace {
// The palette buffer: 25 words, of which the first 48 bytes are the palette block.
constexpr uint16_t PALETTE_BUFFER_WORDS = 25;
constexpr uint16_t EGA_PLANE_BYTES = EGA_PLANE_WORDS * 2;

// A short write (a full disk, or DOS's error code in place of the count) leaves an image file
// that ends early: the program must not go on as if it had been saved.
[[noreturn]] void WriteFailed(Converter& c, int16_t handle) {
  FileClose(c.platform, handle);
  c.runtime.Fail(ERR_DISK_FULL, MODULE_KRASAVE);
}
}  // namespace

void KRASAVE(Converter& c, const Text& base_name) {
  Platform& p = c.platform;
  Runtime& rt = c.runtime;
  // Every array is made before the file is touched, so that running out of memory ends the
  // program with the old file of that name intact rather than emptied or half written.
  uint16_t palette = rt.MakeArray(PALETTE_BUFFER_WORDS, MODULE_KRASAVE);
  uint16_t plane = rt.MakeArray(EGA_PLANE_WORDS, MODULE_KRASAVE);
  uint16_t coded = rt.MakeArray(EGA_PLANE_WORDS + 1, MODULE_KRASAVE);

  char name_chars[NAME_BUFFER_CHARS];
  Text name = WithExtension(base_name, ".kra", name_chars);
  FileCreate(p, name);
  int16_t handle = NO_FILE;
  FileOpen(p, name, handle);
  // An image file that cannot be written (a read-only file or a directory of that name) would
  // otherwise end the conversion as if it had succeeded.
  if (handle == NO_FILE) rt.Fail(ERR_PATH_FILE_ACCESS, MODULE_KRASAVE);

  // Palette registers 0 to 15 and the overscan register; the rest of the block stays zero.
  InterruptRegisters regs = {};
  regs.ax = 0x1009;
  regs.bx = 0;
  regs.dx = 0;
  regs.ds = KEEP_SEGMENT;
  regs.es = palette;
  VideoBiosCall(p, regs);
  if (FileWrite(p, handle, FarAddress{palette, 0}, PALETTE_BLOCK_BYTES) != PALETTE_BLOCK_BYTES)
    WriteFailed(c, handle);

  for (uint8_t k = 0; k < 4; ++k) {
    p.adapter.OutByte(GRAPHICS_INDEX_PORT, GRAPHICS_READ_MAP_SELECT);
    p.adapter.OutByte(GRAPHICS_DATA_PORT, k);
    FarMove(p, DISPLAY_SEGMENT, 0, plane, 0, EGA_PLANE_BYTES);
    uint16_t words = EncodePlane(rt.ArrayWords(plane), rt.ArrayWords(coded), EGA_PLANE_WORDS);
    const uint16_t bytes = static_cast<uint16_t>(words * 2);
    if (FileWrite(p, handle, FarAddress{coded, 0}, bytes) != bytes) WriteFailed(c, handle);
  }
  FileClose(p, handle);

  rt.ReleaseArray(coded);
  rt.ReleaseArray(plane);
  rt.ReleaseArray(palette);
}

}  // namespace kra
