// SPDX-License-Identifier: MIT
// Arbitrary bytes as an image file, decoded with both plane sizes by the host's fast decoder,
// through a byte source and straight from memory, and by the reference decoder that the DOS
// build uses: all must hand over the same planes and give the same report. The buffers are
// exactly as large as the loader makes them, and the file in memory ends where the input does,
// so AddressSanitizer sees any store past the plane buffer or any read past the read buffer or
// the file. The first two input bytes pick a read that delivers fewer bytes than asked (or
// none), as a failing disk would, to drive the short-read paths, and the first byte's high
// half picks which of the processor's codec paths is held to the reference.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "codec/codec_paths.h"
#include "codec/format.h"
#include "codec/memory_source.h"
#include "codec/plane_decoder.h"
#include "fuzz/fuzz_support.h"

namespace {

using kra::fuzz::ExactBuffer;

// The planes one decoder handed over, kept for the other's to be compared with.
struct HandedOver {
  uint16_t words[4][kra::VGA_PLANE_WORDS];
  unsigned count = 0;
};

class RecordingSink final : public kra::PlaneSink {
 public:
  RecordingSink(const uint16_t* plane, uint16_t n, HandedOver& into, const HandedOver* compare)
      : plane_(plane), n_(n), into_(into), compare_(compare) {}
  void PlaneDone(uint16_t plane, kra::PlaneWords words) override {
    // Planes come in order, once each, always in the caller's plane buffer.
    if (plane != into_.count || plane > 3 || words.Data() != plane_) abort();
    if (compare_ != nullptr) {
      if (plane >= compare_->count || memcmp(compare_->words[plane], plane_, 2u * n_) != 0) abort();
    } else {
      memcpy(into_.words[plane], plane_, 2u * n_);
    }
    ++into_.count;
  }

 private:
  const uint16_t* plane_;
  uint16_t n_;
  HandedOver& into_;
  const HandedOver* compare_;
};


uint16_t* PlaneBuffer(uint16_t n) {
  static ExactBuffer<uint16_t> ega_plane(kra::EGA_PLANE_WORDS + 1);
  static ExactBuffer<uint16_t> vga_plane(kra::VGA_PLANE_WORDS + 1);
  return (n == kra::EGA_PLANE_WORDS ? ega_plane : vga_plane).Poisoned();
}

template <typename Decoder>
kra::DecodeReport DecodeWith(Decoder decode, uint16_t n, const uint8_t* data, size_t size,
                             uint8_t fault_read, uint8_t fault_limit, HandedOver& into,
                             const HandedOver* compare) {
  static ExactBuffer<uint16_t> read_buffer(kra::READ_CHUNK_BYTES / 2);
  uint16_t* plane = PlaneBuffer(n);
  kra::MemorySource source(data, size);
  // Reads 0 to 6 are the chunks of a file of either variant; 7 and up leave every read whole.
  if (fault_read < 7) source.LimitRead(fault_read, static_cast<uint16_t>(fault_limit) * 64);
  into.count = 0;
  RecordingSink sink(plane, n, into, compare);
  const kra::DecodeReport report =
      decode(source, kra::PlaneWords(read_buffer.Poisoned()), kra::PlaneWords(plane), n, sink);
  if (report.planes_done != into.count) abort();
  if (report.status == kra::DecodeStatus::COMPLETE && into.count != 4) abort();
  return report;
}

// The file straight from the input's bytes, with no read to fail.
kra::DecodeReport DecodeInMemory(kra::CodecPath path, uint16_t n, const uint8_t* data, size_t size,
                                 HandedOver& into, const HandedOver* compare) {
  uint16_t* plane = PlaneBuffer(n);
  into.count = 0;
  RecordingSink sink(plane, n, into, compare);
  const kra::DecodeReport report =
      kra::DecodeImageInMemoryBy(path, data, size, kra::PlaneWords(plane), n, sink);
  if (report.planes_done != into.count) abort();
  return report;
}

bool SameReport(const kra::DecodeReport& a, const kra::DecodeReport& b) {
  return a.status == b.status && a.planes_done == b.planes_done && a.byte_offset == b.byte_offset &&
         a.damaged_plane == b.damaged_plane && a.end_offset == b.end_offset;
}

void Compare(kra::CodecPath path, uint16_t n, const uint8_t* data, size_t size, uint8_t fault_read,
             uint8_t fault_limit) {
  static HandedOver fast_planes, reference_planes;
  auto by_path = [path](kra::ByteSource& source, kra::PlaneWords read_buffer, kra::PlaneWords plane,
                        uint16_t words, kra::PlaneSink& sink) {
    return kra::DecodePlanesBy(path, source, read_buffer, plane, words, sink);
  };
  const kra::DecodeReport fast =
      DecodeWith(by_path, n, data, size, fault_read, fault_limit, fast_planes, nullptr);
  const kra::DecodeReport reference = DecodeWith(kra::DecodePlanesReference, n, data, size,
                                                 fault_read, fault_limit, reference_planes,
                                                 &fast_planes);
  if (!SameReport(fast, reference) || reference_planes.count != fast_planes.count) abort();
  // Reads 7 and up are whole: the byte source then gives the file as it is in memory. The
  // planes kept are the fast decoder's, which the reference's matched.
  if (fault_read >= 7) {
    static HandedOver memory_planes;
    const kra::DecodeReport memory =
        DecodeInMemory(path, n, data, size, memory_planes, &fast_planes);
    if (!SameReport(memory, reference) || memory_planes.count != fast_planes.count) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 2 + kra::VGA_MAX_FILE_BYTES + 64) return 0;
  const uint8_t fault_read = data[0] & 0x0F;
  const uint8_t fault_limit = data[1];
  const kra::CodecPath path = kra::fuzz::PathFor(data[0] >> 4);
  data += 2;
  size -= 2;
  Compare(path, kra::EGA_PLANE_WORDS, data, size, fault_read, fault_limit);
  Compare(path, kra::VGA_PLANE_WORDS, data, size, fault_read, fault_limit);
  return 0;
}
