#include "input/encoded_bytes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/failure.h"

encoded_bytes::encoded_bytes(int fd, bool regular, off_t start, std::uint64_t length,
                             std::string taken, std::size_t ahead_bytes)
    : fd_(fd), regular_(regular), start_(start), length_(length), taken_(std::move(taken)),
      ahead_bytes_(ahead_bytes) {}

std::size_t encoded_bytes::read_through(unsigned char* into, std::size_t count,
                                        std::uint64_t at) {
  for (;;) {
    const ssize_t got = regular_ ? pread(fd_, into, count, start_ + static_cast<off_t>(at))
                                 : ::read(fd_, into, count);
    if (got < 0 && errno == EINTR) continue;
    // An I/O error would otherwise pass for the end of the stream.
    if (got < 0) fail("read fails\n");
    return static_cast<std::size_t>(got);
  }
}

std::size_t encoded_bytes::read(unsigned char* into, std::size_t count) {
  if (ended_ || count == 0) return 0;
  if (!regular_ && position_ < taken_.size()) {
    const std::size_t step = std::min<std::size_t>(count, taken_.size() - position_);
    std::memcpy(into, taken_.data() + position_, step);
    position_ += step;
    return step;
  }
  if (ahead_bytes_ == 0) {
    const std::size_t got = read_through(into, count, position_);
    ended_ = got == 0;
    position_ += got;
    return got;
  }
  if (ahead_used_ == ahead_.size()) {
    ahead_.resize(ahead_bytes_);
    ahead_.resize(read_through(ahead_.data(), ahead_bytes_, position_));
    ahead_used_ = 0;
    ended_ = ahead_.empty();
  }
  const std::size_t step = std::min(count, ahead_.size() - ahead_used_);
  std::memcpy(into, ahead_.data() + ahead_used_, step);
  ahead_used_ += step;
  position_ += step;
  return step;
}

bool encoded_bytes::seek(std::uint64_t position) {
  if (!regular_) return false;
  position_ = position;
  ended_ = false;
  ahead_.clear();
  ahead_used_ = 0;
  return true;
}
