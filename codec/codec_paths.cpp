// SPDX-License-Identifier: MIT
#include "codec/codec_paths.h"

#if defined(__x86_64__) && defined(__has_include)
#if __has_include(<sys/platform/x86.h>)
// The header is C: its functions return C's boolean type, which clang's C++ does not know by
// that name.
#if defined(__clang__)
#define _Bool bool
#endif
#include <sys/platform/x86.h>
#if defined(__clang__)
#undef _Bool
#endif
#endif
#endif

namespace kra {

namespace {

#if defined(__x86_64__)
#if defined(CPU_FEATURE_PRESENT)
// The C library has asked the processor for its features before main, and hands its answers
// out: asking the processor again costs a converter run more than its own start-up work in a
// virtual machine, which traps every such question. The library's answers of what it uses
// itself can be narrowed by the user's settings, so its record of what the processor reports
// is taken, and what the system saves on a task switch (the vector registers' state) is read
// here, as the processor's own feature check would.
constexpr unsigned XSTATE_SSE = 1u << 1, XSTATE_YMM = 1u << 2, XSTATE_OPMASK = 1u << 5,
                   XSTATE_ZMM = 1u << 6, XSTATE_HI_ZMM = 1u << 7;

unsigned SavedVectorState() {
  if (!CPU_FEATURE_PRESENT(OSXSAVE)) return 0;
  unsigned low, high;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  (void)high;
  return low;
}

bool Avx2Available() {
  const unsigned ymm = XSTATE_SSE | XSTATE_YMM;
  return (SavedVectorState() & ymm) == ymm && CPU_FEATURE_PRESENT(AVX2) &&
         CPU_FEATURE_PRESENT(POPCNT) && CPU_FEATURE_PRESENT(BMI1) && CPU_FEATURE_PRESENT(BMI2);
}

[[maybe_unused]] bool Avx512Extras() {
  const unsigned zmm = XSTATE_SSE | XSTATE_YMM | XSTATE_OPMASK | XSTATE_ZMM | XSTATE_HI_ZMM;
  return (SavedVectorState() & zmm) == zmm && CPU_FEATURE_PRESENT(AVX512F) &&
         CPU_FEATURE_PRESENT(AVX512BW) && CPU_FEATURE_PRESENT(AVX512VL) &&
         CPU_FEATURE_PRESENT(AVX512_VBMI2);
}
#else
bool Avx2Available() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
         __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}

[[maybe_unused]] bool Avx512Extras() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2");
}
#endif
#endif

}  // namespace

bool CodecPathAvailable(CodecPath path) {
  switch (path) {
    case CodecPath::SCALAR: return true;
#if defined(__x86_64__)
    case CodecPath::SSE2: return true;
    case CodecPath::AVX2: return Avx2Available();
#if defined(KRA_AVX512_IN_SOFTWARE)
    // The test build that does the 512-bit operations in software needs AVX2 alone.
    case CodecPath::AVX512: return Avx2Available();
#else
    case CodecPath::AVX512: return Avx2Available() && Avx512Extras();
#endif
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
