// The codec's word accessor in the DOS build: the buffers are DOS memory blocks of their own,
// words from segment:0000h, reached through FS (loaded for each access) and ES for fills.
#include "codec/plane_words.h"

namespace kra {

uint16_t PlaneWords::Get(uint16_t i) const {
  uint16_t value;
  asm volatile(
      "movw %w1, %%fs\n\t"
      "movw %%fs:(%w2), %w0"
      : "=r"(value)
      : "r"(segment_), "b"(static_cast<uint16_t>(2 * i))
      : "memory");
  return value;
}

void PlaneWords::Set(uint16_t i, uint16_t value) {
  asm volatile(
      "movw %w0, %%fs\n\t"
      "movw %w2, %%fs:(%w1)"
      :
      : "r"(segment_), "b"(static_cast<uint16_t>(2 * i)), "r"(value)
      : "memory");
}

void PlaneWords::Fill(uint16_t first, uint16_t count, uint16_t value) {
  uint16_t di = static_cast<uint16_t>(2 * first);
  asm volatile(
      "pushw %%es\n\t"
      "movw %w2, %%es\n\t"
      "rep stosw\n\t"
      "popw %%es"
      : "+D"(di), "+c"(count)
      : "d"(segment_), "a"(value)
      : "memory");
}

}  // namespace kra
