// SPDX-License-Identifier: MIT
// The start of kraconv with the C library linked in. Before main, the C library's start asks
// the kernel for this program's own path (a lookup under /proc, about a twentieth of a whole
// conversion) and keeps it to expand $ORIGIN in the paths of shared objects that it might load
// later. kraconv loads none: a run with a window is handed to kraconv-window, a program of its
// own. So the path is left unknown, as the C library leaves it where /proc cannot be read; the
// build links this only where it replaces the C library's own lookup cleanly.
extern "C" const char* _dl_get_origin() { return reinterpret_cast<const char*>(-1); }
