// SPDX-License-Identifier: MIT
#include "codec/codec_paths.h"

namespace kra {

bool CodecPathAvailable(CodecPath path) {
  switch (path) {
    case CodecPath::SCALAR: return true;
#if defined(__x86_64__)
    case CodecPath::SSE2: return true;
    case CodecPath::AVX2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
             __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    case CodecPath::AVX512:
      return CodecPathAvailable(CodecPath::AVX2) && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
             __builtin_cpu_supports("avx512vbmi2");
#endif
    default: return false;
  }
}

CodecPath FastestCodecPath() {
  if (CodecPathAvailable(CodecPath::AVX512)) return CodecPath::AVX512;
  if (CodecPathAvailable(CodecPath::AVX2)) return CodecPath::AVX2;
  if (CodecPathAvailable(CodecPath::SSE2)) return CodecPath::SSE2;
  return CodecPath::SCALAR;
}

}  // namespace kra
