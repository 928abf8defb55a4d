#include "encode/apev2_tags.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/positioned_io.h"

namespace {

constexpr std::size_t FRAME_BYTES = 32;  // a tag's header or footer
constexpr std::uint32_t VERSION = 2000;
constexpr std::uint32_t HAS_HEADER = 1u << 31;
constexpr std::uint32_t IS_HEADER = 1u << 29;
// Larger tags are no file of ours.
constexpr std::uint32_t MOST_TAG_BYTES = 64u << 20;

std::string upper(std::string word) {
  for (char& c : word)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return word;
}

// The item key a Vorbis field takes; the field itself for any other.
std::string key_of(const std::string& field) {
  static const std::pair<const char*, const char*> KEYS[] = {
      {"TITLE", "Title"},     {"ARTIST", "Artist"},     {"ALBUM", "Album"},
      {"ALBUMARTIST", "Album Artist"}, {"DATE", "Year"}, {"GENRE", "Genre"},
      {"COMPOSER", "Composer"}, {"COMMENT", "Comment"}, {"TRACKNUMBER", "Track"},
      {"DISCNUMBER", "Disc"}};
  for (const auto& [vorbis, ape] : KEYS)
    if (field == vorbis) return ape;
  return field;
}

std::uint32_t read_u32(const unsigned char* at) {
  return at[0] | (at[1] << 8) | (at[2] << 16) | (std::uint32_t(at[3]) << 24);
}

void put_u32(std::string& into, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) into.push_back(static_cast<char>(value >> shift));
}

std::string frame(std::uint32_t size, std::uint32_t items, bool header) {
  std::string bytes = "APETAGEX";
  put_u32(bytes, VERSION);
  put_u32(bytes, size);
  put_u32(bytes, items);
  put_u32(bytes, HAS_HEADER | (header ? IS_HEADER : 0));
  bytes.append(8, '\0');
  return bytes;
}

// One item as a tag holds it: its flags, key and value, as bytes.
struct raw_item {
  std::string key;
  std::string bytes;
};

raw_item text_item(const std::string& key, const std::string& value) {
  raw_item item{key, ""};
  put_u32(item.bytes, static_cast<std::uint32_t>(value.size()));
  put_u32(item.bytes, 0);  // UTF-8 text
  item.bytes += key;
  item.bytes.push_back('\0');
  item.bytes += value;
  return item;
}

// The items of the tag that ends the file, and where the tag starts;
// false when what ends the file is not a tag that can be read. A file
// that ends in no tag has none, starting at its end.
bool read_tag(int fd, std::vector<raw_item>& items, off_t& start) {
  struct stat file;
  if (fstat(fd, &file) != 0) return false;
  start = file.st_size;
  unsigned char footer[FRAME_BYTES];
  if (file.st_size < static_cast<off_t>(FRAME_BYTES)) return true;
  if (!read_exactly(fd, footer, FRAME_BYTES, file.st_size - static_cast<off_t>(FRAME_BYTES)))
    return false;
  if (std::memcmp(footer, "APETAGEX", 8) != 0) return true;
  const std::uint32_t size = read_u32(footer + 12), count = read_u32(footer + 16);
  const std::uint32_t flags = read_u32(footer + 20);
  if (read_u32(footer + 8) != VERSION || (flags & IS_HEADER) != 0 || size < FRAME_BYTES ||
      size > MOST_TAG_BYTES)
    return false;
  const off_t body = file.st_size - static_cast<off_t>(size);
  start = body - ((flags & HAS_HEADER) != 0 ? static_cast<off_t>(FRAME_BYTES) : 0);
  if (start < 0) return false;
  std::string bytes(size - FRAME_BYTES, '\0');
  if (!read_exactly(fd, &bytes[0], bytes.size(), body)) return false;
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (bytes.size() - at < 9) return false;
    const auto* head = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    const std::uint32_t value_bytes = read_u32(head);
    const std::size_t key_end = bytes.find('\0', at + 8);
    if (key_end == std::string::npos || bytes.size() - key_end - 1 < value_bytes) return false;
    const std::size_t end = key_end + 1 + value_bytes;
    items.push_back({bytes.substr(at + 8, key_end - at - 8), bytes.substr(at, end - at)});
    at = end;
  }
  return true;
}

}  // namespace

tag_fields apev2_items(const tag_fields& comments) {
  std::string track_total, disc_total;
  for (const auto& [field, value] : comments) {
    if (field == "TRACKTOTAL") track_total = value;
    if (field == "DISCTOTAL") disc_total = value;
  }
  tag_fields items;
  for (const auto& [field, value] : comments) {
    if (field == "TRACKTOTAL" || field == "DISCTOTAL") continue;
    std::string text = value;
    if (field == "TRACKNUMBER" && !track_total.empty()) text += "/" + track_total;
    if (field == "DISCNUMBER" && !disc_total.empty()) text += "/" + disc_total;
    items.emplace_back(key_of(field), text);
  }
  return items;
}

bool rewrite_apev2_tags(int fd, const tag_fields& fields) {
  // A WavPack file starts with a block: any other file is none of ours.
  unsigned char head[4];
  if (!read_exactly(fd, head, sizeof head, 0) || std::memcmp(head, "wvpk", 4) != 0) return false;
  std::vector<raw_item> items;
  off_t start = 0;
  if (!read_tag(fd, items, start)) return false;
  std::vector<raw_item> kept;
  for (raw_item& item : items) {
    bool replaced = false;
    for (const auto& field : fields) replaced |= upper(key_of(field.first)) == upper(item.key);
    if (!replaced) kept.push_back(std::move(item));
  }
  for (const auto& [field, value] : fields) kept.push_back(text_item(key_of(field), value));
  std::string body;
  for (const raw_item& item : kept) body += item.bytes;
  const auto size = static_cast<std::uint32_t>(body.size() + FRAME_BYTES);
  const auto count = static_cast<std::uint32_t>(kept.size());
  const std::string tag = frame(size, count, true) + body + frame(size, count, false);
  return write_exactly(fd, tag.data(), tag.size(), start) && ftruncate(fd, start + static_cast<off_t>(tag.size())) == 0;
}
