#include "analysis/accuraterip_db.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace {

// A response's header: the track count and three 32-bit IDs.
constexpr std::size_t HEADER_BYTES = 13;
// Each track's entry: the confidence and two 32-bit sums.
constexpr std::size_t ENTRY_BYTES = 9;
// Real files are a few kilobytes; a larger one is not a dBAR file.
constexpr long MAX_DBAR_BYTES = 16 << 20;

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  const auto byte = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + k]));
  };
  return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

bool same_disc(const accuraterip_disc& a, const accuraterip_disc& b) {
  return a.tracks == b.tracks && a.id1 == b.id1 && a.id2 == b.id2 && a.freedb == b.freedb;
}

bool is_folder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// The whole of the file at `path` into `bytes`; an empty string, or the
// message.
std::string read_whole(const std::string& path, std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "can't open " + path;
  bytes.clear();
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes.append(buffer, got);
    if (bytes.size() > static_cast<std::size_t>(MAX_DBAR_BYTES)) {
      std::fclose(file);
      return path + " is too large for a dBAR file";
    }
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return failed ? "can't read " + path : "";
}

}  // namespace

bool accuraterip_disc_of_id(const std::string& id, accuraterip_disc& disc) {
  // Three decimal digits, then three groups of eight hex digits.
  if (id.size() != 3 + 3 * 9) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool dash = i == 3 || i == 12 || i == 21;
    if (dash ? c != '-'
             : i < 3 ? !(c >= '0' && c <= '9')
                     : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  }
  disc.tracks = static_cast<unsigned>(std::strtoul(id.substr(0, 3).c_str(), nullptr, 10));
  disc.id1 = static_cast<std::uint32_t>(std::strtoul(id.substr(4, 8).c_str(), nullptr, 16));
  disc.id2 = static_cast<std::uint32_t>(std::strtoul(id.substr(13, 8).c_str(), nullptr, 16));
  disc.freedb = static_cast<std::uint32_t>(std::strtoul(id.substr(22, 8).c_str(), nullptr, 16));
  return true;
}

std::string accuraterip_id_text(const accuraterip_disc& disc) {
  char text[64];
  std::snprintf(text, sizeof text, "%03u-%08x-%08x-%08x", disc.tracks, disc.id1, disc.id2,
                disc.freedb);
  return text;
}

std::string dbar_file_name(const accuraterip_disc& disc) {
  return "dBAR-" + accuraterip_id_text(disc) + ".bin";
}

std::string dbar_server_path(const accuraterip_disc& disc) {
  static const char HEX[] = "0123456789abcdef";
  const std::string folders = {HEX[disc.id1 & 0xF], '/', HEX[disc.id1 >> 4 & 0xF], '/',
                               HEX[disc.id1 >> 8 & 0xF], '/'};
  return folders + dbar_file_name(disc);
}

std::string read_dbar(const std::string& bytes, std::vector<accuraterip_response>& responses) {
  responses.clear();
  if (bytes.empty()) return "it is empty";
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::string number = std::to_string(responses.size() + 1);
    if (bytes.size() - at < HEADER_BYTES)
      return "response " + number + " is cut short in its header";
    accuraterip_response response;
    response.disc.tracks = static_cast<unsigned char>(bytes[at]);
    response.disc.id1 = u32_at(bytes, at + 1);
    response.disc.id2 = u32_at(bytes, at + 5);
    response.disc.freedb = u32_at(bytes, at + 9);
    at += HEADER_BYTES;
    if (response.disc.tracks == 0) return "response " + number + " has no tracks";
    for (unsigned track = 1; track <= response.disc.tracks; ++track) {
      if (bytes.size() - at < ENTRY_BYTES)
        return "response " + number + " is cut short at track " + std::to_string(track) +
               " of " + std::to_string(response.disc.tracks);
      accuraterip_entry entry;
      entry.confidence = static_cast<unsigned char>(bytes[at]);
      entry.sum = u32_at(bytes, at + 1);
      entry.frame450 = u32_at(bytes, at + 5);
      response.tracks.push_back(entry);
      at += ENTRY_BYTES;
    }
    responses.push_back(response);
  }
  return "";
}

std::string read_dbar_file(const std::string& path, std::vector<accuraterip_response>& responses) {
  responses.clear();
  std::string bytes;
  const std::string unread = read_whole(path, bytes);
  if (!unread.empty()) return unread;
  const std::string fault = read_dbar(bytes, responses);
  return fault.empty() ? "" : path + " is not a dBAR file: " + fault;
}

std::string dbar_file_of(const std::string& path, const accuraterip_disc& disc) {
  if (!is_folder(path)) return path;
  const std::string folder = path.empty() || path.back() == '/' ? path : path + "/";
  for (const std::string& file : {folder + dbar_file_name(disc), folder + dbar_server_path(disc)})
    if (exists(file)) return file;
  return "";
}

std::string load_dbar(const std::string& path, const accuraterip_disc& disc,
                      std::vector<accuraterip_response>& responses) {
  responses.clear();
  const std::string file = dbar_file_of(path, disc);
  if (file.empty())
    return "no " + dbar_file_name(disc) + " in " + path + ", flat or in the server's layout";
  std::vector<accuraterip_response> all;
  const std::string fault = read_dbar_file(file, all);
  if (!fault.empty()) return fault;
  for (const accuraterip_response& response : all)
    if (same_disc(response.disc, disc)) responses.push_back(response);
  if (responses.empty())
    return file + " has no response for this disc, " + accuraterip_id_text(disc) +
           ": it is for disc " + accuraterip_id_text(all[0].disc);
  return "";
}

accuraterip_match match_track(const std::vector<accuraterip_response>& responses,
                              std::size_t track, std::uint32_t v1, std::uint32_t v2) {
  accuraterip_match match;
  bool matched_v1 = false, matched_v2 = false;
  for (const accuraterip_response& response : responses) {
    if (track >= response.tracks.size()) continue;
    const accuraterip_entry& entry = response.tracks[track];
    match.total += entry.confidence;
    if (entry.sum != v1 && entry.sum != v2) continue;
    match.confidence += entry.confidence;
    matched_v1 = matched_v1 || entry.sum == v1;
    matched_v2 = matched_v2 || entry.sum == v2;
  }
  match.matched = matched_v2   ? accuraterip_version::v2
                  : matched_v1 ? accuraterip_version::v1
                               : accuraterip_version::none;
  return match;
}
