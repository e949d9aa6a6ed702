// Arbitrary bytes as an image file, decoded with both plane sizes. The buffers are exactly as
// large as the loader makes them, so AddressSanitizer sees any store past the plane buffer or
// any read past the read buffer. The first two input bytes pick a read that delivers fewer
// bytes than asked (or none), as a failing disk would, to drive the short-read paths.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <memory>

#include "codec/format.h"
#include "codec/memory_source.h"
#include "codec/plane_decoder.h"

namespace {

class CheckingSink final : public kra::PlaneSink {
 public:
  CheckingSink(const uint16_t* plane) : plane_(plane) {}
  void PlaneDone(uint16_t plane, kra::PlaneWords words) override {
    // Planes come in order, once each, always in the caller's plane buffer.
    if (plane != next_ || plane > 3 || words.Data() != plane_) abort();
    ++next_;
  }
  uint16_t Count() const { return next_; }

 private:
  const uint16_t* plane_;
  uint16_t next_ = 0;
};

void DecodeWith(uint16_t n, const uint8_t* data, size_t size, uint8_t fault_read,
                uint8_t fault_limit) {
  // Fresh allocations of the exact sizes, so that ASan's redzones sit right at their ends.
  auto read_buffer = std::make_unique<uint16_t[]>(kra::READ_CHUNK_BYTES / 2);
  auto plane = std::make_unique<uint16_t[]>(n + 1);
  kra::MemorySource source(data, size);
  // Reads 0 to 6 are the chunks of a file of either variant; 7 and up leave every read whole.
  if (fault_read < 7) source.LimitRead(fault_read, static_cast<uint16_t>(fault_limit) * 64);
  CheckingSink sink(plane.get());
  kra::DecodeReport report = kra::DecodePlanes(source, kra::PlaneWords(read_buffer.get()),
                                               kra::PlaneWords(plane.get()), n, sink);
  if (report.planes_done != sink.Count()) abort();
  if (report.status == kra::DecodeStatus::COMPLETE && sink.Count() != 4) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 200000) return 0;  // 200000: well past the longest file of either variant
  uint8_t fault_read = data[0] & 0x0F;
  uint8_t fault_limit = data[1];
  data += 2;
  size -= 2;
  DecodeWith(kra::EGA_PLANE_WORDS, data, size, fault_read, fault_limit);
  DecodeWith(kra::VGA_PLANE_WORDS, data, size, fault_read, fault_limit);
  return 0;
}
