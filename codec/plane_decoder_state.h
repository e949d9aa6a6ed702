// SPDX-License-Identifier: MIT
#pragma once
// What every way of decoding shares (the codec's own header, not for callers): the chunk
// reads, the stores into the plane clipped at its end, the hand-over at an end mark and the
// report. The reference decoder (plane_decoder.cpp) takes one stream word at a time through
// these; the host's block-wise paths (plane_decoder_fast.cpp) take whole blocks of words and
// come back here for whatever is rare: damage, a plane's end, a chunk's end.
#include <stdint.h>

#include "codec/format.h"
#include "codec/plane_decoder.h"
#include "codec/plane_words.h"

namespace kra {

// One chunk of the file in the read buffer.
struct Chunk {
  uint32_t start;  // file offset of read-buffer word 0
  uint16_t words;  // whole words that the read delivered
  bool full;       // the read delivered a whole chunk, so the file may go on after it
};

// The file read chunk by chunk through a byte source into the read buffer.
class ChunkReader {
 public:
  ChunkReader(ByteSource& source, PlaneWords read_buffer)
      : source_(source), read_buffer_(read_buffer), length_(source.Length()) {}

  // Reads the next chunk: the smaller of READ_CHUNK_BYTES and what the file has left after
  // the bytes requested so far, in one read.
  Chunk Read();
  bool AtEnd() { return source_.AtEnd(); }
  // Bytes requested so far: where the next chunk would start.
  uint32_t Requested() const { return static_cast<uint32_t>(pos_); }
  PlaneWords Buffer() const { return read_buffer_; }

 private:
  ByteSource& source_;
  PlaneWords read_buffer_;
  int32_t length_;                     // the file's length, taken once
  int32_t pos_ = PALETTE_BLOCK_BYTES;  // bytes requested so far
};

// The plane being built, its hand-over and the report.
class PlaneBuilder {
 public:
  PlaneBuilder(PlaneWords plane, uint16_t n, PlaneSink& sink) : plane_(plane), n_(n), sink_(sink) {}

  // Stores `count` words `value` from the next plane word on, clipped at the plane's end; the
  // run mark stands at file offset `mark_offset`.
  void StoreRun(uint16_t value, uint16_t count, uint32_t mark_offset);
  // Stores literal `w`, which stands at file offset `offset`, unless the plane is full.
  void StoreLiteral(uint16_t w, uint32_t offset) {
    if (next_word_ < n_) {
      plane_.Set(next_word_++, w);
    } else {
      NoteOverflow(offset);
    }
  }
  // The end mark at file offset `offset`: fills the rest of the plane with zeros and hands it
  // over. True after the fourth plane, when the report is final.
  bool EndPlane(uint32_t offset);
  // The data ran out at file offset `offset`: the final report.
  DecodeReport EndedEarly(uint32_t offset);
  // A word that did not fit the plane stands at `offset`; the first such damage is reported.
  void NoteOverflow(uint32_t offset);

  PlaneWords Plane() const { return plane_; }
  uint16_t PlaneSize() const { return n_; }
  // Index of the next plane word to store; the block-wise paths move it themselves.
  uint16_t& NextWord() { return next_word_; }
  const DecodeReport& Report() const { return report_; }

 private:
  PlaneWords plane_;
  uint16_t n_;
  PlaneSink& sink_;
  uint16_t next_word_ = 0;
  DecodeReport report_{DecodeStatus::COMPLETE, 0, 0, 0, 0};
};

}  // namespace kra
