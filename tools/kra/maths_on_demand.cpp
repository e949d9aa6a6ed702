// SPDX-License-Identifier: MIT
// The four functions of the C maths library that kra calls, loaded on their first call.
//
// Loading the maths library at start (mapping it and resolving its hundreds of processor-
// dependent entry points) costs every run of kra about 80 us, a tenth of a whole `to-png` of one
// file, for functions that hardly any run calls: libpng's gamma tables and sCAL text (kra asks
// for neither), and import's fitting of a picture to the screen. Defined here, in the program,
// they are the ones that the program's own code and the libpng built into it bind to, so the
// linker leaves the library out (kra links with --as-needed) and the first call loads it. They
// stay out of the program's dynamic symbols, so a library that view or import loads binds to
// the maths library's own. Any other maths function that kra comes to call brings the library
// back at start: slower, never wrong.
#include <dlfcn.h>
#include <gnu/lib-names.h>
#include <math.h>

#include <cstdio>
#include <cstdlib>

namespace {

void* MathsFunction(const char* name) {
  // Magic statics: the workers of a batch may make the first call at the same time.
  static void* const library = dlopen(LIBM_SO, RTLD_NOW | RTLD_LOCAL);
  void* function = library != nullptr ? dlsym(library, name) : nullptr;
  if (function == nullptr) {
    // No result can stand in for the function's: there is nothing to go on with.
    std::fprintf(stderr, "kra: cannot load %s from %s: %s\n", name, LIBM_SO, dlerror());
    std::abort();
  }
  return function;
}

template <typename Function>
Function* Load(const char* name) {
  return reinterpret_cast<Function*>(MathsFunction(name));
}

}  // namespace

extern "C" {

double pow(double x, double y) noexcept {
  static auto* const function = Load<double(double, double)>("pow");
  return function(x, y);
}

double floor(double x) noexcept {
  static auto* const function = Load<double(double)>("floor");
  return function(x);
}

long lround(double x) noexcept {
  static auto* const function = Load<long(double)>("lround");
  return function(x);
}

long lroundf(float x) noexcept {
  static auto* const function = Load<long(float)>("lroundf");
  return function(x);
}

}  // extern "C"
