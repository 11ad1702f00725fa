// In the fuzz programs, die throws fuzz_exit back to the fuzz target instead
// of ending the process, and werror keeps quiet.
#include <cstdarg>
#include <cstdio>

#include "fuzz_seam.h"
#include "misc.h"

void die(const char *format, ...) {
  (void)format;
  throw fuzz_exit{};
}

void werror(const char *format, ...) {
  // Format into a scratch buffer so that the arguments are still checked.
  char scratch[256];
  va_list args;
  va_start(args, format);
  vsnprintf(scratch, sizeof scratch, format, args);
  va_end(args);
}
