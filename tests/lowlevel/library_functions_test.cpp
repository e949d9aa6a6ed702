// SPDX-License-Identifier: MIT
// Functions of a shared library looked up by name: the table filled from a library that has
// them, and the two ways it can fail, as each program that loads one reports them.
#include "lowlevel/host/library_functions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace kra {
namespace {

#define KRA_TEST_FUNCTIONS(X) X(strlen) X(atoi)
KRA_FUNCTION_TABLE(TestFunctions, KRA_TEST_FUNCTIONS);

TEST(LibraryFunctions, TheTableIsFilledFromTheLibraryAndCalledThroughItsOwnTypes) {
  TestFunctions f;
  const std::vector<FunctionSlot> slots = f.Slots();
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_STREQ(slots[0].name, "strlen");
  EXPECT_STREQ(slots[1].name, "atoi");
  LibraryFailure failure;
  ASSERT_TRUE(LoadFunctions("libc.so.6", slots, failure)) << failure.Text();
  EXPECT_EQ(f.strlen("four"), 4u);
  EXPECT_EQ(f.atoi("1987"), 1987);
}

TEST(LibraryFunctions, AMissingLibraryOrFunctionIsNamed) {
  struct Case {
    const char* library;
    bool optional;  // the missing function may be missing
    bool loads;
    bool loaded;
    const char* text;  // what Text() begins with
  };
  const Case cases[] = {
      {"libkra-not-installed.so.0", false, false, false, "libkra-not-installed.so.0: "},
      {"libc.so.6", false, false, true, "libc.so.6 has no kra_not_a_function"},
      {"libc.so.6", true, true, false, ""},
  };
  for (const Case& c : cases) {
    void (*absent)() = reinterpret_cast<void (*)()>(&std::abort);  // must be overwritten
    size_t (*length)(const char*) = nullptr;
    const std::vector<FunctionSlot> slots = {
        {"strlen", reinterpret_cast<void**>(&length)},
        {"kra_not_a_function", reinterpret_cast<void**>(&absent), c.optional}};
    LibraryFailure failure;
    EXPECT_EQ(LoadFunctions(c.library, slots, failure), c.loads) << c.library;
    if (c.loads) {
      EXPECT_EQ(absent, nullptr);
      ASSERT_NE(length, nullptr);
      EXPECT_EQ(length("abc"), 3u);
      continue;
    }
    EXPECT_EQ(failure.library, c.library);
    EXPECT_EQ(failure.loaded, c.loaded) << c.library;
    EXPECT_EQ(failure.Text().rfind(c.text, 0), 0u) << failure.Text();
    if (!c.loaded) {
      EXPECT_NE(failure.reason.find("cannot open"), std::string::npos) << failure.reason;
    }
  }
}

}  // namespace
}  // namespace kra
