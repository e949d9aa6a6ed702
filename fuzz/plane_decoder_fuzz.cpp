// Arbitrary bytes as an image file, decoded with both plane sizes by the host's fast decoder
// and by the reference decoder that the DOS build uses: both must hand over the same planes and
// give the same report. The buffers are exactly as large as the loader makes them, so
// AddressSanitizer sees any store past the plane buffer or any read past the read buffer. The
// first two input bytes pick a read that delivers fewer bytes than asked (or none), as a
// failing disk would, to drive the short-read paths.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "codec/format.h"
#include "codec/memory_source.h"
#include "codec/plane_decoder.h"

namespace {

class CheckingSink final : public kra::PlaneSink {
 public:
  CheckingSink(const uint16_t* plane, uint16_t n) : plane_(plane), n_(n) {}
  void PlaneDone(uint16_t plane, kra::PlaneWords words) override {
    // Planes come in order, once each, always in the caller's plane buffer.
    if (plane != planes_.size() || plane > 3 || words.Data() != plane_) abort();
    planes_.emplace_back(plane_, plane_ + n_);
  }
  std::vector<std::vector<uint16_t>> planes_;

 private:
  const uint16_t* plane_;
  uint16_t n_;
};

using Decoder = kra::DecodeReport (*)(kra::ByteSource&, kra::PlaneWords, kra::PlaneWords,
                                      uint16_t, kra::PlaneSink&);

struct Decoded {
  kra::DecodeReport report;
  std::vector<std::vector<uint16_t>> planes;
};

Decoded DecodeWith(Decoder decode, uint16_t n, const uint8_t* data, size_t size,
                   uint8_t fault_read, uint8_t fault_limit) {
  // Fresh allocations of the exact sizes, so that ASan's redzones sit right at their ends.
  auto read_buffer = std::make_unique<uint16_t[]>(kra::READ_CHUNK_BYTES / 2);
  auto plane = std::make_unique<uint16_t[]>(n + 1);
  kra::MemorySource source(data, size);
  // Reads 0 to 6 are the chunks of a file of either variant; 7 and up leave every read whole.
  if (fault_read < 7) source.LimitRead(fault_read, static_cast<uint16_t>(fault_limit) * 64);
  CheckingSink sink(plane.get(), n);
  Decoded d{decode(source, kra::PlaneWords(read_buffer.get()), kra::PlaneWords(plane.get()), n,
                   sink),
            std::move(sink.planes_)};
  if (d.report.planes_done != d.planes.size()) abort();
  if (d.report.status == kra::DecodeStatus::COMPLETE && d.planes.size() != 4) abort();
  return d;
}

void Compare(uint16_t n, const uint8_t* data, size_t size, uint8_t fault_read, uint8_t fault_limit) {
  Decoded fast = DecodeWith(kra::DecodePlanes, n, data, size, fault_read, fault_limit);
  Decoded reference = DecodeWith(kra::DecodePlanesReference, n, data, size, fault_read, fault_limit);
  if (fast.report.status != reference.report.status ||
      fast.report.planes_done != reference.report.planes_done ||
      fast.report.byte_offset != reference.report.byte_offset ||
      fast.report.damaged_plane != reference.report.damaged_plane ||
      fast.report.end_offset != reference.report.end_offset ||
      fast.planes != reference.planes)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 200000) return 0;  // 200000: well past the longest file of either variant
  uint8_t fault_read = data[0] & 0x0F;
  uint8_t fault_limit = data[1];
  data += 2;
  size -= 2;
  Compare(kra::EGA_PLANE_WORDS, data, size, fault_read, fault_limit);
  Compare(kra::VGA_PLANE_WORDS, data, size, fault_read, fault_limit);
  return 0;
}
