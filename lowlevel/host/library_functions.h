// SPDX-License-Identifier: MIT
#pragma once
// A shared library's functions looked up by name when they are first wanted, rather than
// linked: a linked library, and the many it needs in turn, would be loaded and bound at every
// start of the program, also by the runs that never call it. The library's header gives the
// types; a list of names gives the table:
//
//   #define PICTURE_FUNCTIONS(X) X(IMG_Load) X(SDL_FreeSurface)
//   KRA_FUNCTION_TABLE(PictureFunctions, PICTURE_FUNCTIONS);
//
//   PictureFunctions f;
//   LibraryFailure failure;
//   if (!LoadFunctions("libSDL2_image-2.0.so.0", f.Slots(), failure)) ... failure.Text() ...
//   f.IMG_Load(...);
#include <string>
#include <vector>

namespace kra {

// Where the address of one function goes, and its name in the library.
struct FunctionSlot {
  const char* name;
  void** address;
  bool optional = false;  // when the library lacks it, the pointer stays null and that is all
};

// Why a library's functions could not be had.
struct LibraryFailure {
  std::string library;
  bool loaded = false;  // the library itself was there, and lacks `missing`
  std::string reason;   // when it was not: the dynamic loader's reason
  std::string missing;  // the first function it lacks

  // The loader's reason, or "LIBRARY has no FUNCTION".
  std::string Text() const;
};

// Loads `library`, every symbol bound at once and none of its names seen by other libraries,
// and fills every slot. It then stays loaded for the rest of the run. False, with `failure`
// filled, when it cannot be loaded or lacks a function that is not optional; then it is
// closed again and the slots are not to be used.
bool LoadFunctions(const char* library, const std::vector<FunctionSlot>& slots,
                   LibraryFailure& failure);

// A struct `Type` with a pointer to each function that `LIST` names (a list macro that applies
// its argument to each name), typed by the function's declaration, and its Slots for
// LoadFunctions.
#define KRA_FUNCTION_TABLE(Type, LIST)                                              \
  struct Type {                                                                     \
    LIST(KRA_FUNCTION_POINTER_)                                                     \
    std::vector<::kra::FunctionSlot> Slots() { return {LIST(KRA_FUNCTION_SLOT_)}; } \
  }
#define KRA_FUNCTION_POINTER_(name) decltype(&::name) name = nullptr;
// Writing a function's address through a data pointer is how the dynamic loader's own
// interface hands it over; the two are alike on every platform that has one.
#define KRA_FUNCTION_SLOT_(name) ::kra::FunctionSlot{#name, reinterpret_cast<void**>(&name)},

}  // namespace kra
