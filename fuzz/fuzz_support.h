#pragma once
// What the fuzz targets share: buffers made once and poisoned again for every input.
//
// An input costs only the work it needs. The buffers a decoder or encoder writes are allocated
// once, at exactly the size the programs give them, so AddressSanitizer's redzones still sit
// right at their ends; before each use they are filled with a byte that no stored word is likely
// to be made of, so a routine that leaves words unwritten shows as it would with a fresh block.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>

namespace kra::fuzz {

inline constexpr uint8_t POISON_BYTE = 0xBE;

template <typename T>
class ExactBuffer {
 public:
  explicit ExactBuffer(size_t count) : data_(std::make_unique<T[]>(count)), count_(count) {}
  // The buffer as a fresh allocation would hand it over.
  T* Poisoned() {
    memset(data_.get(), POISON_BYTE, count_ * sizeof(T));
    return data_.get();
  }
  T* Data() { return data_.get(); }
  size_t Count() const { return count_; }

 private:
  std::unique_ptr<T[]> data_;
  size_t count_;
};

}  // namespace kra::fuzz
