// SPDX-License-Identifier: MIT
#include "codec/plane_encoder.h"

#include "codec/format.h"

namespace kra {

namespace {

// The coded buffer and its next free slot.
struct Output {
  PlaneWords words;
  uint16_t next;

  void Append(uint16_t x) { words.Set(next++, x); }
};

// Writes the end of a run of `count` words of `run_word` (0000h or FFFFh) that `w` closes.
// Counted words are not yet written; a run of one or two stays literal, since a mark and its
// count would be no shorter.
void CloseRun(Output& out, uint16_t count, uint16_t run_word, uint16_t mark, uint16_t w) {
  if (count > 2) {
    out.Append(mark);
    out.Append(count);
  } else {
    for (uint16_t k = 0; k < count; ++k) out.Append(run_word);
  }
  out.Append(w);
}

}  // namespace

uint16_t EncodePlaneReference(PlaneWords plane, PlaneWords coded, uint16_t n) {
  Output out{coded, 0};
  uint16_t zeros = 0;  // zero words of the open run not yet written
  uint16_t ones = 0;   // FFFFh words of the open run not yet written
  // Word 1 is compared with itself, so a plane opening with 0000h or FFFFh starts a run at
  // once. Taking it before its substitution changes nothing: a substituted word is neither.
  uint16_t previous = n > 0 ? plane.Get(0) : 0;

  for (uint16_t j = 0; j < n; ++j) {
    uint16_t w = plane.Get(j);
    // The substitution is made in the caller's buffer: it is a private copy of display memory
    // that is refilled for the next plane, and the buffer then holds what a reader will see.
    if (w == ZERO_RUN_MARK || w == ONES_RUN_MARK) {
      w = RUN_MARK_SUBSTITUTE;
      plane.Set(j, w);
    } else if (w == PLANE_END_MARK) {
      w = PLANE_END_SUBSTITUTE;
      plane.Set(j, w);
    }

    if (w == previous) {
      if (previous == 0x0000) {
        ++zeros;
      } else if (previous == 0xFFFF) {
        ++ones;
      } else {
        out.Append(w);
      }
    } else if (previous == 0x0000) {
      // The word that ends a run is always a literal, even when it opens a run of the other
      // kind; that run's counter then starts one short.
      CloseRun(out, zeros, 0x0000, ZERO_RUN_MARK, w);
      zeros = 0;
    } else if (previous == 0xFFFF) {
      CloseRun(out, ones, 0xFFFF, ONES_RUN_MARK, w);
      ones = 0;
    } else if (w == 0xFFFF) {
      ++ones;
    } else if (w == 0x0000) {
      ++zeros;
    } else {
      out.Append(w);
    }
    previous = w;
  }

  // An open zero run is left out: the end mark implies the zeros. An open FFFFh run is not.
  if (previous == 0xFFFF) {
    if (ones >= 2) {
      out.Append(ONES_RUN_MARK);
      out.Append(ones);
    } else if (ones == 1) {
      out.Append(0xFFFF);
    }
  }
  out.Append(PLANE_END_MARK);
  return out.next;
}

}  // namespace kra
