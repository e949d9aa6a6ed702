// SPDX-License-Identifier: MIT
#pragma once
// The host's ways of running the block-wise encoder and decoder. EncodePlane, DecodePlanes
// and DecodeImageInMemory take the fastest one this processor has (looked up once); the tests
// and the benchmark name a way to check and time each one, since a machine runs only one of
// them by itself.
#include <stddef.h>
#include <stdint.h>

#include "codec/plane_decoder.h"
#include "codec/plane_words.h"

#if defined(KRA_DOS)
#error "The block-wise codec paths are host-only"
#endif

namespace kra {

enum class CodecPath : uint8_t {
  SCALAR,  // 64-bit words as four lanes: every host
  SSE2,    // 128-bit vectors: every x86-64 processor
  AVX2,    // 256-bit vectors and byte shuffles: x86-64 processors that report it
  AVX512,  // 512-bit vectors, mask registers and word compression: those that report it
};

// True when this build and this processor can run `path`.
bool CodecPathAvailable(CodecPath path);
// The path that the codec takes here.
CodecPath FastestCodecPath();

// EncodePlane, DecodePlanes and DecodeImageInMemory by a named path, which must be available.
uint16_t EncodePlaneBy(CodecPath path, PlaneWords plane, PlaneWords coded, uint16_t n);
DecodeReport DecodePlanesBy(CodecPath path, ByteSource& source, PlaneWords read_buffer,
                            PlaneWords plane, uint16_t n, PlaneSink& sink);
DecodeReport DecodeImageInMemoryBy(CodecPath path, const uint8_t* file, size_t size,
                                   PlaneWords plane, uint16_t n, PlaneSink& sink);

}  // namespace kra
