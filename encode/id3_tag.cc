#include "encode/id3_tag.h"

#include <cstdint>

#include "base/positioned_io.h"
#include "output/picture.h"

namespace {

constexpr std::size_t HEADER_BYTES = 10;
// Sizes are written in four bytes of seven bits each ("syncsafe").
constexpr std::size_t MAX_SIZE = (std::size_t{1} << 28) - 1;
constexpr char UTF8 = 3;
constexpr char LATIN1 = 0;

using field_list = std::vector<std::pair<std::string, std::string>>;

// Picard's names and their text frames; other fields go in TXXX frames.
struct text_frame {
  const char* field;
  const char* id;
};
const text_frame TEXT_FRAMES[] = {{"TITLE", "TIT2"},
                                  {"ARTIST", "TPE1"},
                                  {"ALBUM", "TALB"},
                                  {"ALBUMARTIST", "TPE2"},
                                  {"DATE", "TDRC"},
                                  {"GENRE", "TCON"},
                                  {"COMPOSER", "TCOM"},
                                  {"ISRC", "TSRC"},
                                  {"CONDUCTOR", "TPE3"},
                                  {"REMIXER", "TPE4"},
                                  {"LYRICIST", "TEXT"},
                                  {"COPYRIGHT", "TCOP"},
                                  {"BPM", "TBPM"},
                                  {"ORIGINALDATE", "TDOR"},
                                  {"LABEL", "TPUB"},
                                  {"ENCODEDBY", "TENC"},
                                  {"ENCODERSETTINGS", "TSSE"},
                                  {"SUBTITLE", "TIT3"},
                                  {"GROUPING", "TIT1"},
                                  {"TITLESORT", "TSOT"},
                                  {"ARTISTSORT", "TSOP"},
                                  {"ALBUMSORT", "TSOA"},
                                  {"MEDIA", "TMED"},
                                  {"LANGUAGE", "TLAN"},
                                  {"DISCSUBTITLE", "TSST"},
                                  {"MOOD", "TMOO"},
                                  {"KEY", "TKEY"}};

// Two fields that share one frame as "N/T": a track's or a disc's.
struct counted_frame {
  const char* number;
  const char* total;
  const char* id;
};
const counted_frame COUNTED_FRAMES[] = {{"TRACKNUMBER", "TRACKTOTAL", "TRCK"},
                                        {"DISCNUMBER", "DISCTOTAL", "TPOS"}};

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

void put_syncsafe(std::string& to, std::size_t size) {
  for (int shift = 21; shift >= 0; shift -= 7)
    to.push_back(static_cast<char>((size >> shift) & 0x7F));
}

std::size_t syncsafe(const std::string& from, std::size_t at) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < 4; ++i)
    size = size << 7 | (static_cast<unsigned char>(from[at + i]) & 0x7F);
  return size;
}

bool put_frame(std::string& to, const char* id, const std::string& body) {
  if (body.size() > MAX_SIZE) return false;
  to.append(id, 4);
  put_syncsafe(to, body.size());
  to.append(2, '\0');
  to += body;
  return true;
}

// The values of one field joined as ID3v2.4 lists them, NUL between.
std::string joined(const std::vector<std::string>& values, char between) {
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text.push_back(between);
    text += values[i];
  }
  return text;
}

// The frame a field goes in, and for TXXX its description.
struct frame_key {
  std::string id, description;
  bool operator==(const frame_key& other) const {
    return id == other.id && description == other.description;
  }
};

frame_key key_of(const std::string& field, const field_list& fields) {
  const std::string name = upper(field);
  for (const text_frame& frame : TEXT_FRAMES)
    if (name == frame.field) return {frame.id, ""};
  for (const counted_frame& frame : COUNTED_FRAMES) {
    bool numbered = false;
    for (const auto& [other, value] : fields) numbered |= upper(other) == frame.number;
    // A total with no number has no "N/T" to go in.
    if (name == frame.number || (name == frame.total && numbered)) return {frame.id, ""};
  }
  if (name == "COMMENT") return {"COMM", ""};
  return {"TXXX", field};
}

struct frame_values {
  frame_key key;
  std::vector<std::string> values;
};

// The value of a counted frame: the first number, "/" and the first total.
std::string counted_value(const counted_frame& frame, const field_list& fields) {
  std::string number, total;
  for (const auto& [field, value] : fields) {
    const std::string name = upper(field);
    if (name == frame.number && number.empty()) number = value;
    if (name == frame.total && total.empty()) total = value;
  }
  return total.empty() ? number : number + "/" + total;
}

bool put_fields(std::string& to, const field_list& fields) {
  std::vector<frame_values> frames;
  for (const auto& [field, value] : fields) {
    const frame_key key = key_of(field, fields);
    frame_values* found = nullptr;
    for (frame_values& frame : frames)
      if (frame.key == key) found = &frame;
    if (found == nullptr) found = &frames.emplace_back(frame_values{key, {}});
    found->values.push_back(value);
  }
  for (const frame_values& frame : frames) {
    std::string body(1, UTF8);
    if (frame.key.id == "COMM") {
      // No language is known: "XXX", as the format says; no description.
      body += "XXX";
      body.push_back('\0');
      body += joined(frame.values, '\n');
    } else if (frame.key.id == "TXXX") {
      body += frame.key.description;
      body.push_back('\0');
      body += joined(frame.values, '\0');
    } else {
      bool counted = false;
      for (const counted_frame& pair : COUNTED_FRAMES)
        if (frame.key.id == pair.id) {
          body += counted_value(pair, fields);
          counted = true;
        }
      if (!counted) body += joined(frame.values, '\0');
    }
    if (!put_frame(to, frame.key.id.c_str(), body)) return false;
  }
  return true;
}

bool put_picture(std::string& to, const flac_picture& picture) {
  std::string body(1, UTF8);
  body += picture.mime;
  body.push_back('\0');
  body.push_back('\3');  // front cover
  body.push_back('\0');  // no description
  body += picture.data;
  return put_frame(to, "APIC", body);
}

std::string header(std::size_t size) {
  std::string head = "ID3";
  head.push_back('\4');  // version 2.4.0
  head.push_back('\0');
  head.push_back('\0');  // no flags: no unsynchronisation, extended header or footer
  put_syncsafe(head, size);
  return head;
}

// Latin-1 text as UTF-8.
std::string from_latin1(const std::string& text) {
  std::string utf8;
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8.push_back(c);
    } else {
      utf8.push_back(static_cast<char>(0xC0 | byte >> 6));
      utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return utf8;
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> values;
  std::string rest = text;
  while (!rest.empty() && rest.back() == '\0') rest.pop_back();
  std::size_t from = 0;
  for (;;) {
    const std::size_t nul = rest.find('\0', from);
    values.push_back(
        rest.substr(from, nul == std::string::npos ? std::string::npos : nul - from));
    if (nul == std::string::npos) return values;
    from = nul + 1;
  }
}

// The fields of one frame's body, as put_fields wrote them; false for a
// frame this gives none (another kind, another encoding).
bool frame_fields(const std::string& id, const std::string& body, field_list& fields) {
  if (body.empty() || (body[0] != UTF8 && body[0] != LATIN1)) return false;
  const std::string text = body[0] == UTF8 ? body.substr(1) : from_latin1(body.substr(1));
  for (const text_frame& frame : TEXT_FRAMES)
    if (id == frame.id) {
      for (const std::string& value : split(text))
        fields.emplace_back(frame.field, value);
      return true;
    }
  for (const counted_frame& frame : COUNTED_FRAMES)
    if (id == frame.id) {
      const std::string value = split(text).front();
      const std::size_t slash = value.find('/');
      fields.emplace_back(frame.number, value.substr(0, slash));
      if (slash != std::string::npos)
        fields.emplace_back(frame.total, value.substr(slash + 1));
      return true;
    }
  const std::size_t nul = text.find('\0', id == "COMM" ? 3 : 0);
  if (nul == std::string::npos) return false;
  if (id == "COMM" && nul == 3) {
    fields.emplace_back("COMMENT", text.substr(4));
    return true;
  }
  if (id == "TXXX" && nul > 0) {
    for (const std::string& value : split(text.substr(nul + 1)))
      fields.emplace_back(text.substr(0, nul), value);
    return true;
  }
  return false;
}

struct kept_frame {
  std::string id, bytes;  // its header and body as they stand
};

// Walks the frames of a whole tag: the fields of those this reads go to
// `fields`, the others to `kept`. False when it is no ID3v2.4 tag with no
// flags, or a frame runs past its end.
bool read_tag(const std::string& tag, field_list& fields, std::vector<kept_frame>& kept) {
  if (tag.size() < HEADER_BYTES || tag.compare(0, 3, "ID3") != 0 || tag[3] != '\4' ||
      tag[5] != '\0')
    return false;
  const std::size_t end = HEADER_BYTES + syncsafe(tag, 6);
  if (tag.size() < end) return false;
  for (std::size_t at = HEADER_BYTES; at + HEADER_BYTES <= end && tag[at] != '\0';) {
    const std::string id = tag.substr(at, 4);
    const std::size_t size = syncsafe(tag, at + 4);
    if (size > end - at - HEADER_BYTES) return false;
    const bool plain = tag[at + 8] == '\0' && tag[at + 9] == '\0';
    if (!plain || !frame_fields(id, tag.substr(at + HEADER_BYTES, size), fields))
      kept.push_back({id, tag.substr(at, HEADER_BYTES + size)});
    at += HEADER_BYTES + size;
  }
  return true;
}

}  // namespace

std::string id3_tag(const field_list& fields, const flac_picture* picture,
                    std::size_t padding) {
  std::string frames;
  if (!put_fields(frames, fields) ||
      (picture != nullptr && !put_picture(frames, *picture)))
    return {};
  if (frames.size() + padding > MAX_SIZE) return {};
  frames.append(padding, '\0');
  return header(frames.size()) + frames;
}

bool id3_fields(const std::string& tag, field_list& fields) {
  std::vector<kept_frame> kept;
  return read_tag(tag, fields, kept);
}

bool rewrite_mp3_tags(int fd, const field_list& fields) {
  std::string tag(HEADER_BYTES, '\0');
  if (!read_exactly(fd, &tag[0], HEADER_BYTES, 0) || tag.compare(0, 3, "ID3") != 0)
    return false;
  tag.resize(HEADER_BYTES + syncsafe(tag, 6));
  if (!read_exactly(fd, &tag[HEADER_BYTES], tag.size() - HEADER_BYTES, HEADER_BYTES))
    return false;
  field_list merged;
  std::vector<kept_frame> kept;
  if (!read_tag(tag, merged, kept)) return false;
  // Each new field replaces its field's values, case aside.
  field_list others;
  for (const auto& [field, value] : merged) {
    bool replaced = false;
    for (const auto& [name, _] : fields) replaced |= upper(name) == upper(field);
    if (!replaced) others.emplace_back(field, value);
  }
  others.insert(others.end(), fields.begin(), fields.end());
  std::string frames;
  if (!put_fields(frames, others)) return false;
  // A frame kept as it stood gives way to a new one of its id.
  for (const kept_frame& frame : kept) {
    bool written = false;
    for (std::size_t at = 0; at + HEADER_BYTES <= frames.size();
         at += HEADER_BYTES + syncsafe(frames, at + 4))
      written |= frames.compare(at, 4, frame.id) == 0 && frame.id != "TXXX" &&
                 frame.id != "COMM";
    if (!written) frames += frame.bytes;
  }
  if (frames.size() > tag.size() - HEADER_BYTES) return false;
  frames.resize(tag.size() - HEADER_BYTES, '\0');
  return write_exactly(fd, frames.data(), frames.size(), HEADER_BYTES);
}
