/*
 * Works out from the raw input bytes what a split run must produce, and builds the little-endian
 * headers and names tests compare with. In expect_split, find_wave_audio first narrows the input
 * to its audio bytes, or refuses it. Each whole frame is then judged quiet or not, long quiet runs
 * become gaps, and a walk over the frames deals them into files and records tracks. Short files
 * are joined last, and only then are bytes copied out. Files are held as lists of frame numbers
 * until that point, so joins and track removal work on input positions.
 */
#include "tests/model.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace test {

// Each byte goes through unsigned char first, or values from 0x80 up would sign-extend and spoil
// the higher bits. The caller must make sure that four bytes exist at `at`.
std::uint32_t le32(const std::string& bytes, std::size_t at) {
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
  };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

static std::uint32_t le16(const std::string& bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) |
         static_cast<unsigned char>(bytes[at + 1]) << 8;
}

std::string u16(std::uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
}

// u16 keeps just the low 16 bits of its argument, so the low half needs no mask.
std::string u32(std::uint32_t v) { return u16(v) + u16(v >> 16); }

std::string chunk(const std::string& tag, const std::string& body) {
  std::string bytes = tag + u32(static_cast<std::uint32_t>(body.size())) + body;
  // The pad byte is left out of the size field: a 3-byte body gives 12 bytes in all, with a stored
  // size of 3.
  if (body.size() % 2 == 1) bytes += '\0';
  return bytes;
}

std::string fmt_body(std::uint16_t format, std::uint16_t channels,
                     std::uint32_t rate, std::uint16_t bits) {
  // For 16-bit stereo this is 2 * 16 / 8 = 4 bytes per sample frame, so at 44100 Hz the byte rate
  // is 176400.
  const std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
  return u16(format) + u16(channels) + u32(rate) + u32(rate * align) + u16(align) +
         u16(bits);
}

std::string foreign_header(std::uint16_t channels, std::uint16_t bits,
                           std::uint32_t rate, std::uint32_t data_bytes) {
  // The 36 counts what follows the RIFF size field besides the audio: 4 for "WAVE", 8 + 16 for the
  // fmt chunk and 8 for the data chunk's tag and size.
  return "RIFF" + u32(data_bytes + 36) + "WAVEfmt " + u32(16) +
         fmt_body(1, channels, rate, bits) + "data" + u32(data_bytes);
}

std::string our_header(std::uint32_t data_bytes) {
  return foreign_header(2, 16, 44100, data_bytes);
}

namespace {

// The explicit length is needed because the literal starts with a zero byte, where a plain C
// string would end.
const std::string PCM_GUID_TAIL("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);

// The caller has checked that the chunk lies inside the input and holds at least 16 bytes. An
// extensible format (0xFFFE) is replaced by the code at offset 24 if the chunk has 40 bytes and
// the GUID tail matches; otherwise it stays 0xFFFE and fails the test for 1.
bool is_cd_format(const std::string& input, std::size_t body, std::uint32_t size) {
  std::uint32_t format = le16(input, body);
  if (format == 0xFFFE)
    format = size >= 40 && input.compare(body + 26, 14, PCM_GUID_TAIL) == 0
                 ? le16(input, body + 24) : 0xFFFE;
  return format == 1 && le16(input, body + 2) == 2 && le32(input, body + 4) == 44100 &&
         le16(input, body + 14) == 16;
}

// Where the audio of a WAVE input lies, as the RIFF and RF64 layouts say;
// sets the probe kind. Gives false when the input is not a WAVE file.
bool find_wave_audio(const std::string& input, expected_split& e,
                     std::size_t& from, std::size_t& to) {
  const std::string form = input.substr(0, 4);
  if (input.size() < 12 || (form != "RIFF" && form != "RF64" && form != "BW64") ||
      input.compare(8, 4, "WAVE") != 0)
    return false;
  const bool large = form != "RIFF";
  // From here on, an early return of true leaves the input marked incomplete, unless a line before
  // it sets another kind.
  e.probe = expected_split::incomplete;
  bool have_fmt = false;
  std::uint64_t ds64_data = 0;
  for (std::size_t at = 12; at + 8 <= input.size();) {
    const std::string tag = input.substr(at, 4);
    const std::uint32_t size = le32(input, at + 4);
    const std::size_t body = at + 8;
    if (tag == "data") {
      if (!have_fmt) return true;
      e.probe = expected_split::skipped;
      from = body;
      // The 32-bit size holds unless it is 0 or 0xFFFFFFFF. The latter takes the ds64 length in
      // the large forms when there is one; in the other cases the audio runs to the end of the
      // input.
      std::uint64_t length = size;
      if (size == 0xFFFFFFFFu && large && ds64_data != 0) length = ds64_data;
      else if (size == 0 || size == 0xFFFFFFFFu) length = input.size();
      // Compared by subtraction, since a huge 64-bit length added to body could wrap. A length
      // past the end is cut to the input.
      to = length < input.size() - body ? body + length : input.size();
      return true;
    }
    // Summed in 64 bits so that a size near 4 GiB can't wrap; an odd size also skips its pad byte.
    const std::uint64_t next = body + std::uint64_t{size} + size % 2;
    if (next > input.size()) return true;
    if (tag == "fmt ") {
      if (size < 16) return true;
      if (!is_cd_format(input, body, size)) {
        e.probe = expected_split::not_cd_audio;
        return true;
      }
      have_fmt = true;
    } else if (tag == "ds64" && large) {
      if (size < 24) return true;
      // The 64-bit data length follows the 8-byte RIFF length, low word first.
      ds64_data = le32(input, body + 8) | std::uint64_t{le32(input, body + 12)} << 32;
    }
    at = static_cast<std::size_t>(next);
  }
  return true;
}

bool quiet(const std::string& audio, std::size_t frame, int threshold) {
  for (std::size_t s = 0; s < FRAME / 2; ++s) {
    const int sample = static_cast<std::int16_t>(le16(audio, frame * FRAME + 2 * s));
    // abs(-32768) is 32768, so it is capped to let a threshold of 32767 accept every sample.
    if (std::min(std::abs(sample), 32767) > threshold) return false;
  }
  return true;
}

// Maximal runs of quiet frames of at least min_gap, as [begin, end).
std::vector<std::pair<std::size_t, std::size_t>> find_gaps(const std::vector<bool>& silent,
                                                           int min_gap) {
  std::vector<std::pair<std::size_t, std::size_t>> gaps;
  for (std::size_t i = 0; i < silent.size();) {
    if (!silent[i]) { ++i; continue; }
    std::size_t end = i;
    while (end < silent.size() && silent[end]) ++end;
    // A shorter run is not a gap, and its frames stay in the file around them.
    if (end - i >= static_cast<std::size_t>(min_gap)) gaps.emplace_back(i, end);
    i = end;
  }
  return gaps;
}

}  // namespace

expected_split expect_split(const std::string& input, bool wav_mode,
                            const model_rules& rules) {
  expected_split e;
  std::size_t from = 0, to = input.size();
  // Input that isn't WAVE leaves from and to spanning all of it; a refused one returns with no
  // files or tracks.
  if (wav_mode && find_wave_audio(input, e, from, to) && e.refused()) return e;
  e.audio = input.substr(from, to - from);
  // A partial frame at the end stays in e.audio but is not counted or put in a file.
  const std::size_t count = e.audio.size() / FRAME;
  e.whole_frames = count;
  std::vector<bool> silent(count);
  for (std::size_t i = 0; i < count; ++i) silent[i] = quiet(e.audio, i, rules.threshold);
  const auto gaps = find_gaps(silent, rules.min_gap);

  // Walk the frames with the gaps marked: each file is a list of frames.
  std::vector<std::vector<std::size_t>> files(1);
  bool has_audio = false;
  std::size_t g = 0;
  for (std::size_t i = 0; i < count;) {
    if (g < gaps.size() && gaps[g].first == i) {
      const auto [begin, end] = gaps[g++];
      // False for a gap at the very start, so leading silence doesn't leave an empty first file.
      const bool ends_file = has_audio;
      // When dropping, a gap that reaches the end of the input still opens a file here, which
      // stays empty unless the join below removes it.
      if (ends_file && rules.gaps != "append") { files.emplace_back(); has_audio = false; }
      if (rules.gaps != "drop")
        for (std::size_t f = begin; f < end; ++f) files.back().push_back(f);
      if (end < count) {
        e.tracks.push_back({end, true, begin});
        // Appending opens the next file only when frames follow, so final silence stays with the
        // last audio.
        if (rules.gaps == "append" && has_audio) { files.emplace_back(); has_audio = false; }
      }
      i = end;
      continue;
    }
    // Without a leading gap the first track starts at 0, even if a few quiet frames too short for
    // a gap come first.
    if (e.tracks.empty() && !silent[i]) e.tracks.push_back({0, false, 0});
    files.back().push_back(i);
    has_audio = has_audio || !silent[i];
    ++i;
  }
  // --min-track: each file too short joins the one before it, and so
  // does the track that starts in it.
  for (std::size_t f = 1; f < files.size();) {
    // With min_track 0 every file passes; with 1 only empty ones are joined. After a join f stays
    // put, as the next file has moved into its place. With files of 50, 3, 40, 2 and 0 frames and
    // a least of 9, the result is 53 and 42.
    if (files[f].size() >= static_cast<std::size_t>(rules.min_track)) {
      ++f;
      continue;
    }
    // All the frames are searched, not just the first, because with prepended gaps the track
    // starts after the silence that opens the file.
    for (std::size_t frame : files[f]) {
      for (std::size_t t = 0; t < e.tracks.size(); ++t)
        if (e.tracks[t].start == frame) e.tracks.erase(e.tracks.begin() + static_cast<long>(t));
    }
    files[f - 1].insert(files[f - 1].end(), files[f].begin(), files[f].end());
    files.erase(files.begin() + static_cast<long>(f));
  }
  for (const auto& frames : files) {
    std::string bytes;
    // Copied frame by frame, since a joined file may skip the dropped gap between its parts.
    for (std::size_t f : frames) bytes.append(e.audio, f * FRAME, FRAME);
    e.files.push_back(bytes);
    // An empty file has no first frame, so it is placed at the end of the audio.
    e.starts.push_back(frames.empty() ? count : frames.front());
  }
  return e;
}

std::string expected_cue_sheet(const std::string& input_name, bool wave_input,
                               const std::vector<model_track>& tracks) {
  // Cue time is minutes, seconds and frames at 75 a second: 4577 frames give 01:01:02.
  auto time = [](std::uint64_t frames) {
    char text[40];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu",
                  static_cast<unsigned long long>(frames / (75 * 60)),
                  static_cast<unsigned long long>(frames / 75 % 60),
                  static_cast<unsigned long long>(frames % 75));
    return std::string(text);
  };
  std::string sheet = "FILE \"" + input_name + "\" " + (wave_input ? "WAVE" : "BINARY") + "\n";
  int number = 0;
  for (const auto& track : tracks) {
    char line[32];
    // Numbers count the tracks left in the list, so a joined one leaves no hole.
    std::snprintf(line, sizeof line, "  TRACK %02d AUDIO\n", ++number);
    sheet += line;
    if (track.after_gap) sheet += "    INDEX 00 " + time(track.gap_start) + "\n";
    sheet += "    INDEX 01 " + time(track.start) + "\n";
  }
  return sheet;
}

std::string output_name(const std::string& base, bool wav_mode, int number) {
  char serial[16];
  // Three digits are a minimum width: 7 gives 007, and 1000 keeps its four digits.
  std::snprintf(serial, sizeof serial, "%03d", number);
  return wav_mode ? base + serial + ".wav" : base + "." + serial;
}

std::string flac_name(const std::string& base, int number) {
  char serial[16];
  std::snprintf(serial, sizeof serial, "%03d", number);
  return base + serial + ".flac";
}

}  // namespace test
