// The host's plane encoder. It gives the stream of the one-pass encoder by looking at the
// plane as maximal runs of equal words: every word other than 0000h and FFFFh is a literal,
// whatever stands around it, so only the runs of those two need a decision, and that decision
// depends on the run's length, on whether the run directly follows a run of the other kind
// (then its first word is the literal that closed that run and is not counted) and on whether
// it reaches the plane's end. Runs and literal spans are scanned four words at a time.
#include <string.h>

#include "codec/format.h"
#include "codec/plane_encoder.h"

namespace kra {

namespace {

constexpr uint64_t LANE_ONES = 0x0001000100010001ull;
constexpr uint64_t LANE_TOPS = 0x8000800080008000ull;

constexpr uint64_t Lanes(uint16_t w) { return LANE_ONES * w; }

uint64_t Load4(const uint16_t* p) {
  uint64_t x;
  memcpy(&x, p, sizeof x);
  return x;
}

// Non-zero when some 16-bit lane of x is 0000h (exact as a yes or no; which lane it names may
// be wrong, so callers find the word itself one at a time).
constexpr uint64_t AnyZeroLane(uint64_t x) { return (x - LANE_ONES) & ~x & LANE_TOPS; }

constexpr uint64_t AnyMarkLane(uint64_t x) {
  return AnyZeroLane(x ^ Lanes(ZERO_RUN_MARK)) | AnyZeroLane(x ^ Lanes(ONES_RUN_MARK)) |
         AnyZeroLane(x ^ Lanes(PLANE_END_MARK));
}

constexpr uint16_t Substitute(uint16_t w) {
  if (w == ZERO_RUN_MARK || w == ONES_RUN_MARK) return RUN_MARK_SUBSTITUTE;
  return w == PLANE_END_MARK ? PLANE_END_SUBSTITUTE : w;
}

// The end of the run of `value` that starts at `i`.
uint32_t RunEnd(const uint16_t* p, uint32_t i, uint32_t n, uint16_t value) {
  const uint64_t lanes = Lanes(value);
  while (i + 4 <= n && Load4(p + i) == lanes) i += 4;
  while (i < n && p[i] == value) ++i;
  return i;
}

}  // namespace

uint16_t EncodePlane(PlaneWords plane_words, PlaneWords coded_words, uint16_t n) {
  uint16_t* plane = plane_words.Data();
  uint16_t* out = coded_words.Data();
  uint32_t k = 0;
  uint32_t i = 0;
  while (i < n) {
    const uint16_t v = plane[i];
    if (v == 0x0000 || v == 0xFFFF) {
      const uint32_t end = RunEnd(plane, i, n, v);
      uint32_t counted = end - i;
      // Directly after a run of the other kind, the first word closed that run as a literal.
      if (i > 0 && plane[i - 1] == static_cast<uint16_t>(~v)) {
        out[k++] = v;
        --counted;
      }
      const uint16_t mark = v == 0x0000 ? ZERO_RUN_MARK : ONES_RUN_MARK;
      if (end == n) {
        // An open zero run is implied by the end mark; an open FFFFh run is not.
        if (v == 0xFFFF && counted >= 2) {
          out[k++] = mark;
          out[k++] = static_cast<uint16_t>(counted);
        } else if (v == 0xFFFF && counted == 1) {
          out[k++] = v;
        }
      } else if (counted > 2) {
        out[k++] = mark;
        out[k++] = static_cast<uint16_t>(counted);
      } else {
        for (uint32_t c = 0; c < counted; ++c) out[k++] = v;
      }
      i = end;
      continue;
    }
    // A span of literals up to the next 0000h or FFFFh word; blocks without a mark value are
    // copied whole.
    while (i + 4 <= n) {
      uint64_t x = Load4(plane + i);
      if (AnyZeroLane(x) | AnyZeroLane(~x)) break;
      if (AnyMarkLane(x)) {
        for (uint32_t c = 0; c < 4; ++c) plane[i + c] = Substitute(plane[i + c]);
        x = Load4(plane + i);
      }
      memcpy(out + k, &x, sizeof x);
      i += 4;
      k += 4;
    }
    while (i < n && plane[i] != 0x0000 && plane[i] != 0xFFFF) {
      plane[i] = Substitute(plane[i]);
      out[k++] = plane[i++];
    }
  }
  out[k++] = PLANE_END_MARK;
  return static_cast<uint16_t>(k);
}

}  // namespace kra
