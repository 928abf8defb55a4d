#include "split/failure.h"

#include <cstdio>
#include <cstdlib>

void fail(const char* message, const char* name) {
  std::fprintf(stderr, message, name);
  std::exit(FAILURE_STATUS);
}

void check_stdout() {
  if (std::ferror(stdout)) fail("write fails\n");
}
