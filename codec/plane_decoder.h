// SPDX-License-Identifier: MIT
#pragma once
// The plane decoder: rebuilds the four planes of an image file from their plane streams, read
// chunk by chunk from a byte source, and hands each finished plane to a sink.
#include <stddef.h>
#include <stdint.h>

#include "codec/plane_words.h"

namespace kra {

// Where the decoder reads the file from: over a DOS handle this is FileLength, FileRead and
// FileAtEnd; in memory a byte array; in the fuzzer the fuzz input.
class ByteSource {
 public:
  // The whole file's length in bytes (taken once, before the first chunk).
  virtual int32_t Length() = 0;
  // Reads up to `count` bytes at the current position into `buffer` from its word 0 and returns
  // how many bytes really arrived there (0 on a failed read).
  virtual uint16_t Read(PlaneWords buffer, uint16_t count) = 0;
  // True when no further byte can be read; the position stays where it was.
  virtual bool AtEnd() = 0;

 protected:
  ~ByteSource() = default;
};

// Takes each finished plane: plane number 0 to 3, and the plane buffer whose words 0 to n - 1
// hold it.
class PlaneSink {
 public:
  virtual void PlaneDone(uint16_t plane, PlaneWords words) = 0;

 protected:
  ~PlaneSink() = default;
};

enum class DecodeStatus : uint8_t {
  COMPLETE,        // four end marks met
  ENDED_EARLY,     // the data ended before the fourth end mark
  PLANE_OVERFLOW,  // a stream gave more words than its plane holds
};

// How a decode went, for callers that want to know (the loader routine does not look).
// The first damage met wins: a file whose plane overflows and that then ends early reports
// PLANE_OVERFLOW.
struct DecodeReport {
  DecodeStatus status;
  uint16_t planes_done;  // planes handed over
  // File offset of the word where decoding stopped, if not COMPLETE: for ENDED_EARLY where the
  // whole words of the data ran out (the offset of the first word needed and not delivered);
  // for PLANE_OVERFLOW the first stream word that did not fit (a literal, or the run mark of a
  // run that crossed the plane's end). For COMPLETE, the offset just past the fourth end mark.
  uint32_t byte_offset;
  uint16_t damaged_plane;  // PLANE_OVERFLOW: the plane whose stream overflowed
  uint32_t end_offset;     // file offset just past the last word taken as data
};

// The caller's buffers: `read_buffer` holds READ_CHUNK_BYTES / 2 words, `plane` holds n + 1.
// The source is positioned after the palette block (file offset PALETTE_BLOCK_BYTES). Stores
// literals one word at a time.
DecodeReport DecodePlanesReference(ByteSource& source, PlaneWords read_buffer, PlaneWords plane,
                                   uint16_t n, PlaneSink& sink);

#if defined(KRA_DOS)
inline DecodeReport DecodePlanes(ByteSource& source, PlaneWords read_buffer, PlaneWords plane,
                                 uint16_t n, PlaneSink& sink) {
  return DecodePlanesReference(source, read_buffer, plane, n, sink);
}
#else
// The same planes, hand-overs and report, the stream taken a block of words at a time. When
// the data ends before the fourth end mark, the unfinished plane holds zeros after the words
// it got (the reference leaves those words of the plane buffer as they were).
DecodeReport DecodePlanes(ByteSource& source, PlaneWords read_buffer, PlaneWords plane, uint16_t n,
                          PlaneSink& sink);

// The same for a whole image file of `size` bytes held in memory (palette block included),
// decoded straight from there with no read buffer: the planes, hand-overs and report that
// DecodePlanes gives over a byte source of these bytes.
DecodeReport DecodeImageInMemory(const uint8_t* file, size_t size, PlaneWords plane, uint16_t n,
                                 PlaneSink& sink);
#endif

}  // namespace kra
