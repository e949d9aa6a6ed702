// SPDX-License-Identifier: MIT
// The reference plane decoder: one stream word at a time, as the DOS build runs it, and the
// steps that every way of decoding shares. The host's block-wise paths are in
// plane_decoder_fast.cpp and must give exactly what this gives.
#include "codec/plane_decoder.h"

#include "codec/format.h"
#include "codec/plane_decoder_state.h"

namespace kra {

Chunk ChunkReader::Read() {
  Chunk chunk{static_cast<uint32_t>(pos_), 0, false};
  const int32_t left = length_ - pos_;
  const uint16_t count = left >= READ_CHUNK_BYTES ? READ_CHUNK_BYTES
                         : left > 0               ? static_cast<uint16_t>(left)
                                                  : 0;
  uint16_t delivered = count > 0 ? source_.Read(read_buffer_, count) : 0;
  if (delivered > count) delivered = count;
  pos_ += count;
  // Only what this read really delivered is data: read-buffer words past it still hold the
  // previous chunk, and an odd trailing byte is half a word. The scan ends before them, and
  // since such a chunk is the file's last, decoding then ends too.
  chunk.words = delivered / 2;
  chunk.full = delivered == READ_CHUNK_BYTES;
  return chunk;
}

void PlaneBuilder::NoteOverflow(uint32_t offset) {
  if (report_.status != DecodeStatus::COMPLETE) return;
  report_.status = DecodeStatus::PLANE_OVERFLOW;
  report_.byte_offset = offset;
  report_.damaged_plane = report_.planes_done;
}

// A stream that gives more words than the plane holds (a damaged file, or a VGA-variant file
// read as EGA) never stores past word n: the words that do not fit are dropped up to the
// plane's end mark, which is still found, so the plane is handed over and the next planes
// decode as usual. A run that crosses the end is clipped there.
void PlaneBuilder::StoreRun(uint16_t value, uint16_t count, uint32_t mark_offset) {
  const uint16_t room = n_ - next_word_;
  const uint16_t stored = count < room ? count : room;
  if (stored > 0) plane_.Fill(next_word_, stored, value);
  next_word_ += stored;
  if (count > room) NoteOverflow(mark_offset);
}

bool PlaneBuilder::EndPlane(uint32_t offset) {
  // Each plane's stream and its zero fill cover the whole plane, so the buffer needs no
  // clearing between planes.
  if (next_word_ < n_) plane_.Fill(next_word_, n_ - next_word_, 0x0000);
  sink_.PlaneDone(report_.planes_done, plane_);
  ++report_.planes_done;
  if (report_.planes_done == 4) {
    // The rest of the file, if any, is not read.
    report_.end_offset = offset + 2;
    if (report_.status == DecodeStatus::COMPLETE) report_.byte_offset = offset + 2;
    return true;
  }
  next_word_ = 0;
  return false;
}

DecodeReport PlaneBuilder::EndedEarly(uint32_t offset) {
  if (report_.status == DecodeStatus::COMPLETE) {
    report_.status = DecodeStatus::ENDED_EARLY;
    report_.byte_offset = offset;
  }
  report_.end_offset = offset;
  return report_;
}

DecodeReport DecodePlanesReference(ByteSource& source, PlaneWords read_buffer, PlaneWords plane,
                                   uint16_t n, PlaneSink& sink) {
  ChunkReader reader(source, read_buffer);
  PlaneBuilder builder(plane, n, sink);
  for (;;) {
    if (reader.AtEnd()) return builder.EndedEarly(reader.Requested());
    Chunk chunk = reader.Read();
    uint16_t j = 0;
    while (j < chunk.words) {
      const uint16_t w = read_buffer.Get(j);
      const uint32_t offset = chunk.start + 2u * j;
      if (w == ZERO_RUN_MARK || w == ONES_RUN_MARK) {
        uint16_t count;
        if (j + 1 < chunk.words) {
          count = read_buffer.Get(j + 1);
          j += 2;
        } else {
          // A mark in the last word of a whole chunk has its count in the next chunk's first
          // word; that read needs no look-ahead, as the mark says a word follows.
          if (!chunk.full) return builder.EndedEarly(offset + 2);
          chunk = reader.Read();
          if (chunk.words == 0) return builder.EndedEarly(chunk.start);
          count = read_buffer.Get(0);
          j = 1;
        }
        builder.StoreRun(w == ZERO_RUN_MARK ? 0x0000 : 0xFFFF, count, offset);
      } else if (w == PLANE_END_MARK) {
        if (builder.EndPlane(offset)) return builder.Report();
        ++j;
      } else {
        builder.StoreLiteral(w, offset);
        ++j;
      }
    }
    if (!chunk.full) return builder.EndedEarly(chunk.start + 2u * chunk.words);
  }
}

}  // namespace kra
