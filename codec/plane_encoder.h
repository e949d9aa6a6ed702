// SPDX-License-Identifier: MIT
#pragma once
#include <stdint.h>

#include "codec/plane_words.h"

namespace kra {

// Codes the `n` words of `plane` into its plane stream in `coded`, which has room for n + 1
// words, and returns K, the number of stream words, end mark included (1 to n + 1). Mark
// values in `plane` are replaced by their substitutes in place. One pass, no look-ahead.
uint16_t EncodePlaneReference(PlaneWords plane, PlaneWords coded, uint16_t n);

#if defined(KRA_DOS)
}  // namespace kra
// The same algorithm with its state in registers and string instructions over the two blocks
// (plane_encoder_dos.S): the stream, K and the substitutions are those of the reference.
extern "C" uint16_t EncodePlaneInRegisters(uint16_t plane_segment, uint16_t coded_segment,
                                           uint16_t n);
namespace kra {
inline uint16_t EncodePlane(PlaneWords plane, PlaneWords coded, uint16_t n) {
  return EncodePlaneInRegisters(plane.Segment(), coded.Segment(), n);
}
#else
// The same stream and the same substitutions, found several words at a time: whole runs of
// 0000h and FFFFh, and spans of literals without a mark value, are taken in blocks.
uint16_t EncodePlane(PlaneWords plane, PlaneWords coded, uint16_t n);
#endif

}  // namespace kra
