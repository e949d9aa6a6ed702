// SPDX-License-Identifier: MIT
// Keys from a terminal: each key pressed counts once, a function key's escape sequence included,
// even when several keys arrive at once.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <string>

#include "convert/host/keys.h"

namespace kra::test {
namespace {

int KeysIn(const std::string& typed) {
  int master = -1, slave = -1;
  EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int keys = 0;
  {
    StreamKeys terminal(slave);
    EXPECT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    while (terminal.KeyReady()) {
      terminal.TakeKey();
      ++keys;
    }
  }
  close(master);
  close(slave);
  return keys;
}

TEST(TerminalKeys, AFunctionKeyTypedWithOthersCountsOnce) {
  struct Case {
    const char* name;
    std::string typed;
    int keys;
  } cases[] = {
      {"letters", "ab", 2},
      {"function_key_then_letter", "\x1b[15~x", 2},
      {"letter_then_function_key", "x\x1bOP", 2},
      {"cursor_keys", "\x1b[A\x1b[B", 2},
      {"function_key_with_shift_then_letters", "\x1b[1;2Pyz", 3},
      {"alt_key_then_letter", "\x1bxy", 2},
      {"escape_alone", "\x1b", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KeysIn(c.typed), c.keys);
  }
}

}  // namespace
}  // namespace kra::test
