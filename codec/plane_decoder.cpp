#include "codec/plane_decoder.h"

#include "codec/format.h"

#if !defined(KRA_DOS)
#include <string.h>
#endif

namespace kra {

namespace {

#if !defined(KRA_DOS)
constexpr uint64_t LANE_ONES = 0x0001000100010001ull;
constexpr uint64_t LANE_TOPS = 0x8000800080008000ull;

constexpr uint64_t Lanes(uint16_t w) { return LANE_ONES * w; }

// Non-zero when some 16-bit lane of x is 0000h (exact as a yes or no, not as to which lane).
constexpr uint64_t AnyZeroLane(uint64_t x) { return (x - LANE_ONES) & ~x & LANE_TOPS; }

bool IsMark(uint16_t w) { return w == ZERO_RUN_MARK || w == ONES_RUN_MARK || w == PLANE_END_MARK; }

// The first of words[from] to words[end - 1] that is a mark, or `end`.
uint16_t NextMark(const uint16_t* words, uint16_t from, uint16_t end) {
  while (from + 4u <= end) {
    uint64_t x;
    memcpy(&x, words + from, sizeof x);
    if (AnyZeroLane(x ^ Lanes(ZERO_RUN_MARK)) | AnyZeroLane(x ^ Lanes(ONES_RUN_MARK)) |
        AnyZeroLane(x ^ Lanes(PLANE_END_MARK))) {
      break;
    }
    from += 4;
  }
  while (from < end && !IsMark(words[from])) ++from;
  return from;
}
#endif

// One chunk of the file in the read buffer.
struct Chunk {
  uint32_t start;  // file offset of read-buffer word 0
  uint16_t words;  // whole words that the read delivered
  bool full;       // the read delivered a whole chunk, so the file may go on after it
};

class Decoder {
 public:
  Decoder(ByteSource& source, PlaneWords read_buffer, PlaneWords plane, uint16_t n,
          PlaneSink& sink)
      : source_(source), read_buffer_(read_buffer), plane_(plane), n_(n), sink_(sink),
        length_(source.Length()) {}

  // Literals one at a time, or (kBlocks, host only) whole spans of them at once.
  template <bool kBlocks>
  DecodeReport Run();

 private:
  // Reads the next chunk: the smaller of READ_CHUNK_BYTES and what the file has left after
  // pos_, one read.
  Chunk ReadChunk();
  // Stores `count` words `value` from the next plane word on, clipped at the plane's end.
  void StoreRun(uint16_t value, uint16_t count, uint32_t mark_offset);
  void StoreLiteral(uint16_t w, uint32_t offset);
#if !defined(KRA_DOS)
  // Stores read-buffer words `from` to `end - 1`, all literals, as StoreLiteral would.
  void StoreLiterals(uint16_t from, uint16_t end, uint32_t chunk_start);
#endif
  void NoteOverflow(uint32_t offset);
  DecodeReport EndedEarly(uint32_t offset);

  ByteSource& source_;
  PlaneWords read_buffer_;
  PlaneWords plane_;
  uint16_t n_;
  PlaneSink& sink_;
  int32_t length_;                      // the file's length, taken once
  int32_t pos_ = PALETTE_BLOCK_BYTES;   // bytes requested so far
  uint16_t next_word_ = 0;              // index of the next plane word to store
  DecodeReport report_{DecodeStatus::COMPLETE, 0, 0, 0, 0};
};

Chunk Decoder::ReadChunk() {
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

void Decoder::NoteOverflow(uint32_t offset) {
  if (report_.status != DecodeStatus::COMPLETE) return;
  report_.status = DecodeStatus::PLANE_OVERFLOW;
  report_.byte_offset = offset;
  report_.damaged_plane = report_.planes_done;
}

// A stream that gives more words than the plane holds (a damaged file, or a VGA-variant file
// read as EGA) never stores past word n: the words that do not fit are dropped up to the
// plane's end mark, which is still found, so the plane is handed over and the next planes
// decode as usual. A run that crosses the end is clipped there.
void Decoder::StoreRun(uint16_t value, uint16_t count, uint32_t mark_offset) {
  const uint16_t room = n_ - next_word_;
  const uint16_t stored = count < room ? count : room;
  if (stored > 0) plane_.Fill(next_word_, stored, value);
  next_word_ += stored;
  if (count > room) NoteOverflow(mark_offset);
}

void Decoder::StoreLiteral(uint16_t w, uint32_t offset) {
  if (next_word_ < n_) {
    plane_.Set(next_word_++, w);
  } else {
    NoteOverflow(offset);
  }
}

#if !defined(KRA_DOS)
void Decoder::StoreLiterals(uint16_t from, uint16_t end, uint32_t chunk_start) {
  const uint16_t count = end - from;
  const uint16_t room = n_ - next_word_;
  const uint16_t stored = count < room ? count : room;
  memcpy(plane_.Data() + next_word_, read_buffer_.Data() + from, 2u * stored);
  next_word_ += stored;
  if (count > room) NoteOverflow(chunk_start + 2u * (from + room));
}
#endif

DecodeReport Decoder::EndedEarly(uint32_t offset) {
  if (report_.status == DecodeStatus::COMPLETE) {
    report_.status = DecodeStatus::ENDED_EARLY;
    report_.byte_offset = offset;
  }
  report_.end_offset = offset;
  return report_;
}

template <bool kBlocks>
DecodeReport Decoder::Run() {
  for (;;) {
    if (source_.AtEnd()) return EndedEarly(static_cast<uint32_t>(pos_));
    Chunk chunk = ReadChunk();
    uint16_t j = 0;
    while (j < chunk.words) {
      const uint16_t w = read_buffer_.Get(j);
      const uint32_t offset = chunk.start + 2u * j;
      if (w == ZERO_RUN_MARK || w == ONES_RUN_MARK) {
        uint16_t count;
        if (j + 1 < chunk.words) {
          count = read_buffer_.Get(j + 1);
          j += 2;
        } else {
          // A mark in the last word of a whole chunk has its count in the next chunk's first
          // word; that read needs no look-ahead, as the mark says a word follows.
          if (!chunk.full) return EndedEarly(offset + 2);
          chunk = ReadChunk();
          if (chunk.words == 0) return EndedEarly(chunk.start);
          count = read_buffer_.Get(0);
          j = 1;
        }
        StoreRun(w == ZERO_RUN_MARK ? 0x0000 : 0xFFFF, count, offset);
      } else if (w == PLANE_END_MARK) {
        // Each plane's stream and its zero fill cover the whole plane, so the buffer needs no
        // clearing between planes.
        if (next_word_ < n_) plane_.Fill(next_word_, n_ - next_word_, 0x0000);
        sink_.PlaneDone(report_.planes_done, plane_);
        ++report_.planes_done;
        ++j;
        if (report_.planes_done == 4) {
          // The rest of the file, if any, is not read.
          report_.end_offset = offset + 2;
          if (report_.status == DecodeStatus::COMPLETE) report_.byte_offset = offset + 2;
          return report_;
        }
        next_word_ = 0;
      } else {
#if !defined(KRA_DOS)
        if constexpr (kBlocks) {
          const uint16_t end = NextMark(read_buffer_.Data(), j + 1, chunk.words);
          StoreLiterals(j, end, chunk.start);
          j = end;
          continue;
        }
#endif
        StoreLiteral(w, offset);
        ++j;
      }
    }
    if (!chunk.full) return EndedEarly(chunk.start + 2u * chunk.words);
  }
}

}  // namespace

DecodeReport DecodePlanesReference(ByteSource& source, PlaneWords read_buffer, PlaneWords plane,
                                   uint16_t n, PlaneSink& sink) {
  Decoder decoder(source, read_buffer, plane, n, sink);
  return decoder.Run<false>();
}

#if !defined(KRA_DOS)
DecodeReport DecodePlanes(ByteSource& source, PlaneWords read_buffer, PlaneWords plane,
                          uint16_t n, PlaneSink& sink) {
  Decoder decoder(source, read_buffer, plane, n, sink);
  return decoder.Run<true>();
}
#endif

}  // namespace kra
