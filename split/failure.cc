#include "split/failure.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void fail(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::exit(FAILURE_STATUS);
}

void fail_write() { fail("write fails\n"); }

void check_stdout() {
  if (std::ferror(stdout)) fail_write();
}
