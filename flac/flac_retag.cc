#include "flac/flac_retag.h"

#include <cstdint>
#include <cstring>

#include "base/positioned_io.h"

namespace {

constexpr int PADDING = 1;
constexpr int VORBIS_COMMENT = 4;
constexpr std::size_t BLOCK_HEADER = 4;

struct block {
  off_t at = 0;  // its header's offset
  int type = 0;
  std::uint32_t length = 0;
  bool last = false;
};

// The metadata blocks, up to the one marked last.
bool read_blocks(int fd, std::vector<block>& blocks) {
  unsigned char head[BLOCK_HEADER];
  if (!read_exactly(fd, head, 4, 0) || std::memcmp(head, "fLaC", 4) != 0) return false;
  off_t at = 4;
  for (;;) {
    if (!read_exactly(fd, head, BLOCK_HEADER, at)) return false;
    block b;
    b.at = at;
    b.last = (head[0] & 0x80) != 0;
    b.type = head[0] & 0x7F;
    b.length = static_cast<std::uint32_t>(head[1]) << 16 |
               static_cast<std::uint32_t>(head[2]) << 8 | head[3];
    blocks.push_back(b);
    if (b.last) return true;
    at += static_cast<off_t>(BLOCK_HEADER + b.length);
  }
}

std::uint32_t little_word(const unsigned char* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 |
         static_cast<std::uint32_t>(at[3]) << 24;
}

void put_little_word(std::vector<unsigned char>& to, std::uint32_t word) {
  for (int shift = 0; shift < 32; shift += 8)
    to.push_back(static_cast<unsigned char>(word >> shift));
}

void put_block_header(std::vector<unsigned char>& to, int type, bool last,
                      std::size_t length) {
  to.push_back(static_cast<unsigned char>((last ? 0x80 : 0) | type));
  to.push_back(static_cast<unsigned char>(length >> 16));
  to.push_back(static_cast<unsigned char>(length >> 8));
  to.push_back(static_cast<unsigned char>(length));
}

bool same_field(const std::string& comment, const std::string& field) {
  if (comment.size() <= field.size() || comment[field.size()] != '=') return false;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto a = static_cast<unsigned char>(comment[i]),
               b = static_cast<unsigned char>(field[i]);
    if ((a >= 'a' && a <= 'z' ? a - 32 : a) != (b >= 'a' && b <= 'z' ? b - 32 : b))
      return false;
  }
  return true;
}

}  // namespace

bool merge_comments(const std::vector<unsigned char>& old,
                  const std::vector<std::pair<std::string, std::string>>& fields,
                  std::vector<unsigned char>& body) {
  std::size_t at = 0;
  auto word = [&](std::uint32_t& value) {
    if (old.size() - at < 4) return false;
    value = little_word(&old[at]);
    at += 4;
    return true;
  };
  std::uint32_t vendor = 0, count = 0;
  if (!word(vendor) || old.size() - at < vendor) return false;
  at += vendor;
  if (!word(count)) return false;
  body.assign(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(at - 4));
  std::vector<std::string> comments;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t length = 0;
    if (!word(length) || old.size() - at < length) return false;
    std::string comment(old.begin() + static_cast<std::ptrdiff_t>(at),
                        old.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    bool replaced = false;
    for (const auto& field : fields) replaced |= same_field(comment, field.first);
    if (!replaced) comments.push_back(std::move(comment));
  }
  for (const auto& field : fields) comments.push_back(field.first + "=" + field.second);
  put_little_word(body, static_cast<std::uint32_t>(comments.size()));
  for (const std::string& comment : comments) {
    put_little_word(body, static_cast<std::uint32_t>(comment.size()));
    body.insert(body.end(), comment.begin(), comment.end());
  }
  return true;
}


bool rewrite_flac_comments(
    int fd, const std::vector<std::pair<std::string, std::string>>& fields) {
  std::vector<block> blocks;
  if (!read_blocks(fd, blocks)) return false;
  std::size_t comments = blocks.size(), padding = blocks.size();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].type == VORBIS_COMMENT && comments == blocks.size()) comments = i;
    if (blocks[i].type == PADDING && comments < i && padding == blocks.size())
      padding = i;
  }
  if (padding == blocks.size()) return false;
  // The bytes from the comments' header to the padding's end.
  const block& first = blocks[comments];
  const block& room = blocks[padding];
  const std::size_t span =
      static_cast<std::size_t>(room.at - first.at) + BLOCK_HEADER + room.length;
  std::vector<unsigned char> old(span);
  if (!read_exactly(fd, old.data(), span, first.at)) return false;
  std::vector<unsigned char> body;
  const std::vector<unsigned char> old_body(old.begin() + BLOCK_HEADER,
                                            old.begin() + BLOCK_HEADER + first.length);
  if (!merge_comments(old_body, fields, body) || body.size() >= 1u << 24) return false;
  const std::size_t between =
      static_cast<std::size_t>(room.at - first.at) - BLOCK_HEADER - first.length;
  const std::size_t used = BLOCK_HEADER + body.size() + between + BLOCK_HEADER;
  if (used > span) return false;
  std::vector<unsigned char> region;
  region.reserve(span);
  put_block_header(region, VORBIS_COMMENT, first.last, body.size());
  region.insert(region.end(), body.begin(), body.end());
  const auto after_comments =
      old.begin() + static_cast<std::ptrdiff_t>(BLOCK_HEADER + first.length);
  region.insert(region.end(), after_comments,
                after_comments + static_cast<std::ptrdiff_t>(between));
  put_block_header(region, PADDING, room.last, span - used);
  region.resize(span, 0);
  return write_exactly(fd, region.data(), region.size(), first.at);
}

bool add_comments_in_padding(
    std::FILE* out, const std::vector<std::pair<std::string, std::string>>& fields) {
  if (fields.empty()) return true;
  return std::fflush(out) == 0 && rewrite_flac_comments(fileno(out), fields);
}
