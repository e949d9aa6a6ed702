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

// The image is written into a temporary file beside the image file (same directory, same base
// name, an extension of our own), and only a temporary file that took every byte and closed
// cleanly takes the image file's name. Creating the image file itself would empty an earlier
// one before the new image is known to fit, and a full disk would then leave a partial file
// that reads as a damaged picture; this way a failed save leaves the earlier file as it was.
constexpr const char* TEMPORARY_EXTENSION = ".KR$";

// A save that cannot be completed: the temporary file goes, and the program ends with the
// fatal error report.
[[noreturn]] void SaveFailed(Converter& c, const Text& temporary, uint16_t error) {
  FileDelete(c.platform, temporary);
  c.runtime.Fail(error, MODULE_KRASAVE);
}

// A short write (a full disk, or DOS's error code in place of the count) means an image file
// that ends early: the program must not go on as if it had been saved.
[[noreturn]] void WriteFailed(Converter& c, int16_t handle, const Text& temporary) {
  FileClose(c.platform, handle);
  SaveFailed(c, temporary, ERR_DISK_FULL);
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
  char temporary_chars[NAME_BUFFER_CHARS];
  Text temporary = WithExtension(base_name, TEMPORARY_EXTENSION, temporary_chars);
  // One left by a save that never finished (the machine was reset) would otherwise be written
  // over without being shortened when the create is refused.
  FileDelete(p, temporary);
  FileCreate(p, temporary);
  int16_t handle = NO_FILE;
  FileOpen(p, temporary, handle);
  // A file that cannot be written (no room in the directory, or no handle free) would
  // otherwise end the conversion as if it had succeeded.
  if (handle == NO_FILE) SaveFailed(c, temporary, ERR_PATH_FILE_ACCESS);

  // Palette registers 0 to 15 and the overscan register; the rest of the block stays zero.
  InterruptRegisters regs = {};
  regs.ax = 0x1009;
  regs.bx = 0;
  regs.dx = 0;
  regs.ds = KEEP_SEGMENT;
  regs.es = palette;
  VideoBiosCall(p, regs);
  if (FileWrite(p, handle, FarAddress{palette, 0}, PALETTE_BLOCK_BYTES) != PALETTE_BLOCK_BYTES)
    WriteFailed(c, handle, temporary);

  for (uint8_t k = 0; k < 4; ++k) {
    p.adapter.OutByte(GRAPHICS_INDEX_PORT, GRAPHICS_READ_MAP_SELECT);
    p.adapter.OutByte(GRAPHICS_DATA_PORT, k);
    FarMove(p, DISPLAY_SEGMENT, 0, plane, 0, EGA_PLANE_BYTES);
    uint16_t words = EncodePlane(rt.ArrayWords(plane), rt.ArrayWords(coded), EGA_PLANE_WORDS);
    const uint16_t bytes = static_cast<uint16_t>(words * 2);
    if (FileWrite(p, handle, FarAddress{coded, 0}, bytes) != bytes) WriteFailed(c, handle, temporary);
  }
  uint16_t dos_error = FileCloseChecked(p, handle);
  if (dos_error != 0) SaveFailed(c, temporary, RuntimeErrorForDos(dos_error));

  // The complete image takes the image file's name. DOS renames onto no existing file, so an
  // earlier one goes first; one that DOS will not delete (read-only) stays as it was, and the
  // save fails.
  dos_error = FileDelete(p, name);
  if (dos_error != 0 && dos_error != DOS_FILE_NOT_FOUND) {
    SaveFailed(c, temporary, RuntimeErrorForDos(dos_error));
  }
  const bool earlier_deleted = dos_error == 0;
  dos_error = FileRename(p, temporary, name);
  if (dos_error != 0) {
    // Once the earlier file is gone the temporary file holds the only copy of a picture: it
    // stays under its own name.
    if (earlier_deleted) rt.Fail(RuntimeErrorForDos(dos_error), MODULE_KRASAVE);
    SaveFailed(c, temporary, RuntimeErrorForDos(dos_error));
  }

  rt.ReleaseArray(coded);
  rt.ReleaseArray(plane);
  rt.ReleaseArray(palette);
}

}  // namespace kra
