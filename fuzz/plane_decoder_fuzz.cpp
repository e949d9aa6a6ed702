// Arbitrary bytes as the plane streams of an image file, decoded with both plane sizes. The
// buffers are exactly as large as the loader makes them, so AddressSanitizer sees any store
// past the plane buffer or any read past the read buffer. The first input byte also picks a
// chunk whose read fails, as a failing disk would, to drive the decoder down its short-read
// paths.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "codec/format.h"
#include "codec/plane_decoder.h"

namespace {

class FuzzSource final : public kra::ByteSource {
 public:
  FuzzSource(const uint8_t* data, size_t size, int failing_read)
      : data_(data), size_(size), failing_read_(failing_read) {}

  int32_t Length() override { return static_cast<int32_t>(kra::PALETTE_BLOCK_BYTES + size_); }

  uint16_t Read(kra::PlaneWords buffer, uint16_t count) override {
    ++reads_;
    if (reads_ == failing_read_) return 0;
    size_t left = size_ - pos_;
    size_t n = count < left ? count : left;
    memcpy(buffer.Data(), data_ + pos_, n);
    pos_ += n;
    return static_cast<uint16_t>(n);
  }

  bool AtEnd() override { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  int reads_ = 0;
  int failing_read_;
};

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

void DecodeWith(uint16_t n, const uint8_t* data, size_t size, int failing_read) {
  // Fresh allocations of the exact sizes, so that ASan's redzones sit right at their ends.
  auto read_buffer = std::make_unique<uint16_t[]>(kra::READ_CHUNK_BYTES / 2);
  auto plane = std::make_unique<uint16_t[]>(n + 1);
  FuzzSource source(data, size, failing_read);
  CheckingSink sink(plane.get());
  kra::DecodeReport report = kra::DecodePlanes(source, kra::PlaneWords(read_buffer.get()),
                                               kra::PlaneWords(plane.get()), n, sink);
  if (report.planes_done != sink.Count()) abort();
  if (report.status == kra::DecodeStatus::COMPLETE && sink.Count() != 4) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int failing_read = data[0] & 0x07;  // 0: every read succeeds
  ++data;
  --size;
  if (size > 200000) return 0;  // well past the longest file of either variant
  DecodeWith(kra::EGA_PLANE_WORDS, data, size, failing_read);
  DecodeWith(kra::VGA_PLANE_WORDS, data, size, failing_read);
  return 0;
}
