#include "base/positioned_io.h"

#include <unistd.h>

#include <cerrno>

bool read_exactly(int fd, void* into, std::size_t count, off_t at) {
  auto* to = static_cast<unsigned char*>(into);
  while (count > 0) {
    const ssize_t got = pread(fd, to, count, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    to += got;
    count -= static_cast<std::size_t>(got);
    at += got;
  }
  return true;
}

bool write_exactly(int fd, const void* from, std::size_t count, off_t at) {
  const auto* bytes = static_cast<const unsigned char*>(from);
  while (count > 0) {
    const ssize_t put = pwrite(fd, bytes, count, at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    count -= static_cast<std::size_t>(put);
    at += put;
  }
  return true;
}
