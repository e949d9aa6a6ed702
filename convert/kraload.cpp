// SPDX-License-Identifier: MIT
// KRALOAD: shows an image file of the 640x350 variant on the screen, palette included.
#include "codec/format.h"
#include "codec/plane_decoder.h"
#include "convert/converter.h"
#include "convert/names.h"
#include "lowlevel/services.h"

namespace kra {

namespace {

constexpr uint16_t PALETTE_BUFFER_WORDS = 25;
constexpr uint16_t EGA_PLANE_BYTES = EGA_PLANE_WORDS * 2;

// A read that DOS refuses, or that brings fewer bytes than the file's length says are there,
// means the picture on the screen is not the one in the file: the test load then ends the
// program with the fatal error report rather than as a success. A file that is merely short
// reads completely up to its end and is drawn as far as it goes.
[[noreturn]] void ReadFailed(Platform& p, Runtime& rt, int16_t handle) {
  FileClose(p, handle);
  rt.Fail(ERR_DEVICE_IO, MODULE_KRALOAD);
}

// The image file through the low-level file routines, as the decoder reads it. `position` is
// where the palette read left the file.
class HandleSource final : public ByteSource {
 public:
  HandleSource(Platform& p, Runtime& rt, int16_t handle, int32_t length, int32_t position,
               uint16_t read_segment)
      : p_(p), rt_(rt), handle_(handle), length_(length), position_(position),
        read_segment_(read_segment) {}
  int32_t Length() override { return length_; }
  // `buffer` is the read buffer, our block at read_segment_. The decoder asks for no more than
  // the length leaves, so anything short of `count` is a failed read.
  uint16_t Read(PlaneWords, uint16_t count) override {
    const int32_t got = FileReadChecked(p_, handle_, FarAddress{read_segment_, 0}, count);
    if (handle_ != NO_FILE && got != count) ReadFailed(p_, rt_, handle_);
    if (got < 0) return 0;
    position_ += got;
    return static_cast<uint16_t>(got);
  }
  bool AtEnd() override {
    const bool at_end = FileAtEnd(p_, handle_) != 0;
    // No byte where the length promises one: the look-ahead read failed.
    if (at_end && handle_ != NO_FILE && position_ < length_) ReadFailed(p_, rt_, handle_);
    return at_end;
  }

 private:
  Platform& p_;
  Runtime& rt_;
  int16_t handle_;
  int32_t length_;
  int32_t position_;
  uint16_t read_segment_;
};

// Each finished plane goes to display memory under the map mask of that plane alone.
class DisplaySink final : public PlaneSink {
 public:
  DisplaySink(Platform& p, uint16_t plane_segment) : p_(p), plane_segment_(plane_segment) {}
  void PlaneDone(uint16_t plane, PlaneWords) override {
    VideoSetMapMask(p_, static_cast<uint16_t>(1u << plane));
    FarMove(p_, plane_segment_, 0, DISPLAY_SEGMENT, 0, EGA_PLANE_BYTES);
  }

 private:
  Platform& p_;
  uint16_t plane_segment_;
};

void SetAllPaletteRegisters(Platform& p, uint16_t palette_segment) {
  InterruptRegisters regs = {};
  regs.ax = 0x1002;
  regs.dx = 0;
  regs.ds = KEEP_SEGMENT;
  regs.es = palette_segment;
  VideoBiosCall(p, regs);
}

}  // namespace

void KRALOAD(Converter& c, const Text& base_name, const int16_t& blank_flag) {
  Platform& p = c.platform;
  Runtime& rt = c.runtime;
  uint16_t palette = rt.MakeArray(PALETTE_BUFFER_WORDS, MODULE_KRALOAD);
  uint16_t plane = rt.MakeArray(EGA_PLANE_WORDS + 1, MODULE_KRALOAD);
  uint16_t read = rt.MakeArray(READ_CHUNK_BYTES / 2, MODULE_KRALOAD);

  char name_chars[NAME_BUFFER_CHARS];
  Text name = WithExtension(base_name, ".Kra", name_chars);
  int16_t handle = NO_FILE;
  FileOpen(p, name, handle);
  int32_t length = FileLength(p, handle);

  // The palette buffer is still all zero: the display goes black while the planes are drawn.
  if (blank_flag == 1) SetAllPaletteRegisters(p, palette);
  // A file that could not be opened (missing, or read-only) draws nothing and leaves the
  // display black, as the palette buffer was never filled; an open one must read back whole.
  const int32_t palette_got =
      FileReadChecked(p, handle, FarAddress{palette, 0}, PALETTE_BLOCK_BYTES);
  if (handle != NO_FILE && palette_got != MinLong(PALETTE_BLOCK_BYTES, length < 0 ? 0 : length)) {
    ReadFailed(p, rt, handle);
  }

  HandleSource source(p, rt, handle, length, palette_got < 0 ? 0 : palette_got, read);
  DisplaySink sink(p, plane);
  DecodePlanes(source, rt.ArrayWords(read), rt.ArrayWords(plane), EGA_PLANE_WORDS, sink);

  SetAllPaletteRegisters(p, palette);
  FileClose(p, handle);

  rt.ReleaseArray(read);
  rt.ReleaseArray(plane);
  rt.ReleaseArray(palette);
}

}  // namespace kra
