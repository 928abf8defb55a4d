#include "output/cover.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/failure.h"

namespace {

// The covers --picture=auto looks for, in this order, in any letter case.
const char* const COVER_NAMES[] = {"cover.jpg", "cover.png", "folder.jpg",
                                   "folder.png", "front.jpg", "front.png"};

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The first of COVER_NAMES in `folder` (a path ending in `/`, or "."), as
// a path; of two spellings of one name, the first in byte order. Empty
// when there is none, or the folder cannot be listed.
std::string cover_in(const std::string& folder) {
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return "";
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) names.push_back(entry->d_name);
  closedir(listing);
  std::sort(names.begin(), names.end());
  for (const char* cover : COVER_NAMES)
    for (const std::string& name : names)
      if (lower(name) == cover) return folder == "." ? name : folder + name;
  return "";
}

}  // namespace

std::string find_cover(const std::vector<std::string>& folders, const char* files) {
  for (const std::string& folder : folders) {
    const std::string path = cover_in(folder);
    if (!path.empty()) return path;
  }
  std::string where;
  for (const std::string& folder : folders) where += (where.empty() ? "" : " or ") + folder;
  std::fprintf(stderr, "no cover found in %s: the %s have no picture\n",
               where.empty() ? "standard input's folder" : where.c_str(), files);
  return "";
}

// Only a regular file is read: a FIFO or device could block or never end
// (opened without waiting, as a FIFO's open waits for a writer).
void read_cover(const std::string& path, flac_picture& picture, struct stat& identity) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat info;
  std::string bytes;
  bool whole = fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (whole) identity = info;
  char chunk[65536];
  for (ssize_t got = 1; whole && got > 0 && bytes.size() <= MAX_PICTURE_BYTES;) {
    got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) got = 1;
    else if (got < 0) whole = false;
    else bytes.append(chunk, static_cast<std::size_t>(got));
  }
  if (fd >= 0) close(fd);
  if (!whole) fail("can't open picture %s\n", path.c_str());
  identity = info;
  if (bytes.size() > MAX_PICTURE_BYTES)
    fail("picture %s is too large for a FLAC file\n", path.c_str());
  if (!read_picture(bytes, picture)) fail("picture %s is not a JPEG or PNG image\n", path.c_str());
}

