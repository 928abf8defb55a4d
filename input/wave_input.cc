#include "input/wave_input.h"

#include <cstdint>
#include <cstring>

#include "base/failure.h"

namespace {

constexpr std::uint32_t UNKNOWN_SIZE = 0xFFFFFFFFu;
constexpr std::uint16_t FORMAT_PCM = 1;
constexpr std::uint16_t FORMAT_FLOAT = 3;
constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
// The fmt chunk's fields that are looked at fit in its first 40 bytes.
constexpr std::size_t FORMAT_BYTES_READ = 40;
// The sub-format GUID of extensible PCM after its 2-byte format code.
const unsigned char GUID_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                     0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::uint16_t le16(const unsigned char* at) {
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

std::uint32_t le32(const unsigned char* at) {
  return static_cast<std::uint32_t>(le16(at)) | static_cast<std::uint32_t>(le16(at + 2))
                                                    << 16;
}

std::uint64_t le64(const unsigned char* at) {
  return static_cast<std::uint64_t>(le32(at)) | static_cast<std::uint64_t>(le32(at + 4))
                                                    << 32;
}

// A read error ends the process in the reader; false is the end of input.
bool read_exactly(frame_reader& in, unsigned char* into, std::size_t count) {
  return take_bytes(in, into, count);
}

bool skip_bytes(frame_reader& in, std::uint64_t count) {
  unsigned char scrap[4096];
  while (count > 0) {
    const std::size_t step =
        count < sizeof scrap ? static_cast<std::size_t>(count) : sizeof scrap;
    if (!read_exactly(in, scrap, step)) return false;
    count -= step;
  }
  return true;
}

// The format code, with an extensible header's sub-format in its place.
std::uint16_t format_code(const unsigned char* fmt, std::uint32_t size) {
  const std::uint16_t code = le16(fmt);
  if (code != FORMAT_EXTENSIBLE) return code;
  if (size < FORMAT_BYTES_READ || std::memcmp(fmt + 26, GUID_TAIL, sizeof GUID_TAIL) != 0)
    return FORMAT_EXTENSIBLE;
  return le16(fmt + 24);
}

// Empty for CD audio, else what the fmt chunk describes.
std::string describe_format(const unsigned char* fmt, std::uint32_t size) {
  const std::uint16_t code = format_code(fmt, size);
  const unsigned channels = le16(fmt + 2), rate = le32(fmt + 4), bits = le16(fmt + 14);
  if (code == FORMAT_PCM && channels == 2 && rate == 44100 && bits == 16) return "";
  std::string text;
  if (code == FORMAT_FLOAT)
    text = "float, ";
  else if (code != FORMAT_PCM)
    text = "format " + std::to_string(code) + ", ";
  if (channels == 1)
    text += "mono";
  else if (channels == 2)
    text += "stereo";
  else
    text += std::to_string(channels) + " channels";
  return text + ", " + std::to_string(rate) + " Hz, " + std::to_string(bits) + "-bit";
}

// Where the chunk walk stands: what the fmt and ds64 chunks said so far.
struct walk {
  bool large_form = false;  // RF64 or BW64: sizes may be in ds64
  bool have_format = false;
  std::uint64_t ds64_data_bytes = 0;
  bool have_ds64 = false;
};

// Reads one chunk other than "data"; false if the input ends inside it.
bool read_chunk(frame_reader& in, const unsigned char* head, walk& state,
                wave_probe& probe) {
  const std::uint32_t size = le32(head + 4);
  std::uint64_t rest = static_cast<std::uint64_t>(size) + (size & 1);
  unsigned char body[FORMAT_BYTES_READ] = {};
  const bool is_format = std::memcmp(head, "fmt ", 4) == 0;
  const bool is_ds64 = state.large_form && std::memcmp(head, "ds64", 4) == 0;
  if (is_format || is_ds64) {
    const std::size_t take = size < FORMAT_BYTES_READ ? size : FORMAT_BYTES_READ;
    if ((is_format && size < 16) || (is_ds64 && size < 24)) return false;
    if (!read_exactly(in, body, take)) return false;
    rest -= take;
  }
  if (is_format) {
    state.have_format = true;
    probe.format = describe_format(body, size);
  } else if (is_ds64) {
    state.have_ds64 = true;
    state.ds64_data_bytes = le64(body + 8);
  }
  return skip_bytes(in, rest);
}

std::uint64_t data_size(const unsigned char* head, const walk& state) {
  const std::uint32_t size = le32(head + 4);
  if (size == UNKNOWN_SIZE && state.large_form && state.have_ds64 &&
      state.ds64_data_bytes != 0)
    return state.ds64_data_bytes;
  if (size == 0 || size == UNKNOWN_SIZE) return NO_BYTE_LIMIT;
  return size;
}

}  // namespace

wave_probe read_wave_header(frame_reader& reader) {
  wave_probe probe;
  unsigned char start[12] = {};
  const bool got = take_bytes(reader, start, sizeof start);
  walk state;
  state.large_form = got && (std::memcmp(start, "RF64", 4) == 0 ||
                             std::memcmp(start, "BW64", 4) == 0);
  const bool riff = got && std::memcmp(start, "RIFF", 4) == 0;
  if (!(riff || state.large_form) || std::memcmp(start + 8, "WAVE", 4) != 0) {
    // Not a header: its bytes are still in the ring, to be read as audio.
    reader.consumed = 0;
    return probe;
  }
  probe.found = wave_probe::incomplete;
  unsigned char head[8];
  while (read_exactly(reader, head, sizeof head)) {
    if (std::memcmp(head, "data", 4) == 0) {
      if (!state.have_format) return probe;
      probe.found =
          probe.format.empty() ? wave_probe::cd_audio : wave_probe::not_cd_audio;
      reader.bytes_left = data_size(head, state);
      return probe;
    }
    if (!read_chunk(reader, head, state, probe)) return probe;
    if (!probe.format.empty()) {
      probe.found = wave_probe::not_cd_audio;
      return probe;
    }
  }
  return probe;
}
