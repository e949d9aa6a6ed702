// SPDX-License-Identifier: MIT
// KRASAVE: saves the 640x350 screen on display, palette registers included, as an image file.
#include "codec/format.h"
#include "codec/plane_encoder.h"
#include "convert/converter.h"
#include "convert/names.h"
#include "lowlevel/services.h"

namespace kra {

namespace {
constexpr uint16_t EGA_PLANE_BYTES = EGA_PLANE_WORDS * 2;
// The palette block leads the stream buffer, so that it goes to the file in one write with the
// first plane's stream; the streams start this many paragraphs into the buffer.
constexpr uint16_t PALETTE_BLOCK_WORDS = PALETTE_BLOCK_BYTES / 2;
constexpr uint16_t PALETTE_BLOCK_PARAGRAPHS = PALETTE_BLOCK_BYTES / 16;
static_assert(PALETTE_BLOCK_BYTES % 16 == 0, "the streams start on a paragraph");

// How often the finished image takes the image file's name when, each time, another program
// has just put a file of that name in place again.
constexpr uint16_t PLACING_ATTEMPTS = 16;

// A save that cannot be completed: the temporary file goes, and the program ends with the
// fatal error report.
[[noreturn]] void SaveFailed(Converter& c, const Text& temporary, const Text& name,
                             uint16_t error) {
  FileDelete(c.platform, temporary);
  c.runtime.Fail(error, MODULE_KRASAVE, name, FileUse::WRITE);
}

// A short write (a full disk, or DOS's error code in place of the count) means an image file
// that ends early: the program must not go on as if it had been saved.
[[noreturn]] void WriteFailed(Converter& c, int16_t handle, const Text& temporary,
                              const Text& name) {
  FileClose(c.platform, handle);
  SaveFailed(c, temporary, name, ERR_DISK_FULL);
}

// The folder part of a name, up to its last separator or drive colon: where DOS makes the
// temporary file, so that the rename stays within one directory.
Text DirectoryOf(const Text& name) {
  uint16_t n = name.length;
  while (n > 0 && name.chars[n - 1] != '\\' && name.chars[n - 1] != '/' && name.chars[n - 1] != ':')
    --n;
  return Text{n, name.chars};
}
}  // namespace

void KRASAVE(Converter& c, const Text& base_name) {
  Platform& p = c.platform;
  Runtime& rt = c.runtime;
  char name_chars[NAME_BUFFER_CHARS];
  Text name = WithExtension(base_name, ".kra", name_chars);
  // Every array is made before the file is touched, so that running out of memory ends the
  // program with the old file of that name intact rather than emptied or half written.
  // Each plane is copied whole into `plane`, and only the palette block and the stream words
  // that the encoder stores are written from `coded`: neither needs clearing beyond the block.
  uint16_t plane = rt.MakeScratchArray(EGA_PLANE_WORDS, MODULE_KRASAVE, &name, FileUse::WRITE);
  uint16_t coded = rt.MakeScratchArray(PALETTE_BLOCK_WORDS + EGA_PLANE_WORDS + 1, MODULE_KRASAVE,
                                       &name, FileUse::WRITE);
  const uint16_t stream = static_cast<uint16_t>(coded + PALETTE_BLOCK_PARAGRAPHS);
  // A name that DOS does not take could never become the image file's name.
  if (ToAsciizName(name) == nullptr)
    rt.Fail(ERR_BAD_FILE_NAME, MODULE_KRASAVE, name, FileUse::WRITE);

  // The image is written into a new file beside the image file, whose name DOS makes up so
  // that it is no other file's (another conversion's, or the user's), and only a file that
  // took every byte and closed cleanly takes the image file's name. Creating the image file
  // itself would empty an earlier one before the new image is known to fit, and a full disk
  // would then leave a partial file that reads as a damaged picture; this way a failed save
  // leaves the earlier file as it was.
  char temporary_chars[UNIQUE_NAME_BUFFER_CHARS];
  Text temporary = {0, temporary_chars};
  int16_t handle = NO_FILE;
  uint16_t dos_error = FileCreateUnique(p, DirectoryOf(name), temporary_chars, temporary, handle);
  if (dos_error != 0) {
    // Nothing was created: no room in the directory, no handle free, a write-protected disk.
    const bool named = dos_error == DOS_PATH_NOT_FOUND || dos_error == DOS_TOO_MANY_OPEN_FILES;
    rt.Fail(named ? RuntimeErrorForDos(dos_error) : static_cast<uint16_t>(ERR_PATH_FILE_ACCESS),
            MODULE_KRASAVE, name, FileUse::WRITE);
  }

  // Palette registers 0 to 15 and the overscan register; the rest of the block stays zero.
  FarFillWords(p, FarAddress{coded, 0}, 0, PALETTE_BLOCK_WORDS);
  InterruptRegisters regs = {};
  regs.ax = 0x1009;
  regs.bx = 0;
  regs.dx = 0;
  regs.ds = KEEP_SEGMENT;
  regs.es = coded;
  VideoBiosCall(p, regs);

  for (uint8_t k = 0; k < 4; ++k) {
    p.adapter.OutByte(GRAPHICS_INDEX_PORT, GRAPHICS_READ_MAP_SELECT);
    p.adapter.OutByte(GRAPHICS_DATA_PORT, k);
    FarMove(p, DISPLAY_SEGMENT, 0, plane, 0, EGA_PLANE_BYTES);
    uint16_t words = EncodePlane(rt.ArrayWords(plane), rt.ArrayWords(stream), EGA_PLANE_WORDS);
    // The first plane's stream goes with the palette block before it.
    const FarAddress from = k == 0 ? FarAddress{coded, 0} : FarAddress{stream, 0};
    const uint16_t bytes = static_cast<uint16_t>(words * 2 + (k == 0 ? PALETTE_BLOCK_BYTES : 0));
    if (FileWrite(p, handle, from, bytes) != bytes) WriteFailed(c, handle, temporary, name);
  }
  dos_error = FileCloseChecked(p, handle);
  if (dos_error != 0) SaveFailed(c, temporary, name, RuntimeErrorForDos(dos_error));

  // The complete image takes the image file's name. DOS renames onto no existing file, so an
  // earlier one goes first; one that DOS will not delete (read-only) stays as it was, and the
  // save fails. When another conversion of the same picture puts its file in place between
  // the delete and the rename, that file goes too: the image file is never left missing.
  bool earlier_deleted = false;
  for (uint16_t attempt = 1;; ++attempt) {
    dos_error = FileDelete(p, name);
    if (dos_error != 0 && dos_error != DOS_FILE_NOT_FOUND) {
      if (earlier_deleted)
        rt.Fail(RuntimeErrorForDos(dos_error), MODULE_KRASAVE, name, FileUse::WRITE);
      SaveFailed(c, temporary, name, RuntimeErrorForDos(dos_error));
    }
    earlier_deleted = earlier_deleted || dos_error == 0;
    dos_error = FileRename(p, temporary, name);
    if (dos_error == 0) break;
    if (dos_error == DOS_ACCESS_DENIED && attempt < PLACING_ATTEMPTS) continue;
    // Once an earlier file is gone the temporary file holds the only copy of a picture: it
    // stays under its own name.
    if (earlier_deleted)
      rt.Fail(RuntimeErrorForDos(dos_error), MODULE_KRASAVE, name, FileUse::WRITE);
    SaveFailed(c, temporary, name, RuntimeErrorForDos(dos_error));
  }

  rt.ReleaseArray(coded);
  rt.ReleaseArray(plane);
}

}  // namespace kra
