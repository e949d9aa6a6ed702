// SPDX-License-Identifier: MIT
// memcpy, memmove and memset for the DOS build: the compiler emits calls to them for block
// copies and clears even in freestanding code, and there is no C library to provide them.
// Pointers are near pointers in the program's own segment (DS = ES = SS).
#include <stddef.h>

extern "C" {

void* memcpy(void* destination, const void* source, size_t count) {
  void* d = destination;
  asm volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(count) : : "memory");
  return destination;
}

void* memmove(void* destination, const void* source, size_t count) {
  char* d = static_cast<char*>(destination);
  const char* s = static_cast<const char*>(source);
  if (d <= s || d >= s + count) return memcpy(destination, source, count);
  // Overlap with the destination above the source: copy from the top down.
  d += count - 1;
  s += count - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
  return destination;
}

void* memset(void* destination, int value, size_t count) {
  void* d = destination;
  asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
  return destination;
}

int memcmp(const void* a, const void* b, size_t count) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < count; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

}  // extern "C"
