// SPDX-License-Identifier: MIT
// Preloaded into a program under test: sends the process the signal KRA_SIGNAL (a number) at
// the first call of the function KRA_SIGNAL_AT, so that a stop signal arrives at the worst
// moment every time rather than by chance. "mkostemp": just after the first temporary file is
// made; "rename": just before the first one is renamed into place.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int sent;

static void SignalAt(const char* function) {
  const char* at = getenv("KRA_SIGNAL_AT");
  const char* number = getenv("KRA_SIGNAL");
  if (sent || at == NULL || number == NULL || strcmp(at, function) != 0) return;
  sent = 1;
  kill(getpid(), atoi(number));
}

int mkostemp(char* pattern, int flags) {
  int (*next)(char*, int) = (int (*)(char*, int))dlsym(RTLD_NEXT, "mkostemp");
  const int fd = next(pattern, flags);
  if (fd >= 0) SignalAt("mkostemp");
  return fd;
}

int rename(const char* from, const char* to) {
  int (*next)(const char*, const char*) =
      (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  SignalAt("rename");
  return next(from, to);
}
