#pragma once
#include <stdint.h>

#include "codec/plane_words.h"

namespace kra {

// Codes the `n` words of `plane` into its plane stream in `coded`, which has room for n + 1
// words, and returns K, the number of stream words, end mark included (1 to n + 1). Mark
// values in `plane` are replaced by their substitutes in place. One pass, no look-ahead.
uint16_t EncodePlaneReference(PlaneWords plane, PlaneWords coded, uint16_t n);

#if defined(KRA_DOS)
inline uint16_t EncodePlane(PlaneWords plane, PlaneWords coded, uint16_t n) {
  return EncodePlaneReference(plane, coded, n);
}
#else
// The same stream and the same substitutions, found several words at a time: whole runs of
// 0000h and FFFFh, and spans of literals without a mark value, are taken in blocks.
uint16_t EncodePlane(PlaneWords plane, PlaneWords coded, uint16_t n);
#endif

}  // namespace kra
