// SPDX-License-Identifier: MIT
#pragma once
// The command-line parser, without the standard streams' work at start.
//
// The GNU C++ library's <iostream> (before GCC 13) gives every file that includes it an object
// that sets up cin, cout, cerr and clog before main, and with them the classic locale and its
// facets: 25 to 40 us of every start of kra, whose plain forms print through C's stdio and
// never touch a stream. The parser's headers
// include <iostream>; here they find it already read, with the streams declared, as that header
// declares them, but not set up. Everything that may print through them (the parser's help and
// errors above all) comes after StartStreams().
#include <istream>
#include <ostream>

#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM)
#define _GLIBCXX_IOSTREAM 1
namespace std {
extern istream cin;
extern ostream cout;
extern ostream cerr;
extern ostream clog;
extern wistream wcin;
extern wostream wcout;
extern wostream wcerr;
extern wostream wclog;
}  // namespace std
#else
#include <iostream>
#endif

#include <CLI/CLI.hpp>

namespace kra {

// Sets the standard streams up once, as <iostream> would have before main; they stay usable
// until the program ends.
inline void StartStreams() { static const std::ios_base::Init streams; }

}  // namespace kra
