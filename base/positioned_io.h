// Reading and writing a file's bytes at a given place, whole: pread and
// pwrite are called again after a short count or an interrupted call.
#pragma once

#include <sys/types.h>

#include <cstddef>

// `count` bytes of the file open at `fd`, from byte `at`, into `into`.
// False on a read error or when the file ends first.
bool read_exactly(int fd, void* into, std::size_t count, off_t at);

// `count` bytes of `from` into the file at `fd`, from byte `at`. False on
// a write error or a write that makes no progress.
bool write_exactly(int fd, const void* from, std::size_t count, off_t at);
