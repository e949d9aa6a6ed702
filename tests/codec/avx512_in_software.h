// SPDX-License-Identifier: MIT
// The 512-bit operations of the encoder's AVX-512 path, done word by word in software, so that
// the path's own logic runs, and is checked against the reference, on processors without those
// instructions. Put in front of the codec's sources (-include) with KRA_AVX512_IN_SOFTWARE
// defined; a use of an operation not stood in for here fails to compile there.
#pragma once
#include <immintrin.h>
#include <stdint.h>
#include <string.h>

struct KraWords512 {
  uint16_t w[32];
};
#define __m512i KraWords512

// Each takes and gives what the instruction of its name does, a mask bit for every word.
inline KraWords512 KraSet1Words512(short v) {
  KraWords512 r;
  for (uint16_t& x : r.w) x = static_cast<uint16_t>(v);
  return r;
}
inline KraWords512 KraLoadWords512(const void* p) {
  KraWords512 r;
  memcpy(r.w, p, sizeof r.w);
  return r;
}
inline KraWords512 KraOrWords512(KraWords512 a, KraWords512 b) {
  for (int i = 0; i < 32; ++i) a.w[i] = static_cast<uint16_t>(a.w[i] | b.w[i]);
  return a;
}
inline uint32_t KraEqualWords512(KraWords512 a, KraWords512 b) {
  uint32_t m = 0;
  for (int i = 0; i < 32; ++i) m |= uint32_t{a.w[i] == b.w[i]} << i;
  return m;
}
inline uint32_t KraZeroAndWords512(KraWords512 a, KraWords512 b) {
  uint32_t m = 0;
  for (int i = 0; i < 32; ++i) m |= uint32_t{(a.w[i] & b.w[i]) == 0} << i;
  return m;
}
// The words under `keep`, lowest first, packed at the bottom; the rest zero.
inline KraWords512 KraCompressWords512(uint32_t keep, KraWords512 a) {
  KraWords512 r{};
  int k = 0;
  for (int i = 0; i < 32; ++i)
    if (keep >> i & 1) r.w[k++] = a.w[i];
  return r;
}
inline void KraStoreWordsUnder512(void* p, uint32_t mask, KraWords512 a) {
  uint16_t* out = static_cast<uint16_t*>(p);
  for (int i = 0; i < 32; ++i)
    if (mask >> i & 1) out[i] = a.w[i];
}

// Some compilers' own headers make these macros: ours take their place.
#undef _mm512_set1_epi16
#define _mm512_set1_epi16 KraSet1Words512
#undef _mm512_loadu_si512
#define _mm512_loadu_si512 KraLoadWords512
#undef _mm512_or_si512
#define _mm512_or_si512 KraOrWords512
#undef _mm512_cmpeq_epi16_mask
#define _mm512_cmpeq_epi16_mask KraEqualWords512
#undef _mm512_testn_epi16_mask
#define _mm512_testn_epi16_mask KraZeroAndWords512
#undef _mm512_maskz_compress_epi16
#define _mm512_maskz_compress_epi16 KraCompressWords512
#undef _mm512_mask_storeu_epi16
#define _mm512_mask_storeu_epi16 KraStoreWordsUnder512
