#include "listing/listing.h"

#include <cstdio>

#include "sheet/cd_time.h"
#include "base/failure.h"
#include "sheet/utf8.h"

std::string listing_header_text(const listing_columns& columns) {
  // A table heading, not a message.
  std::string line = columns.checksums
                         ? "file\tstart\tstart_frame\tframes\tlength\tbytes\tcrc32\tar1\tar2"
                         : "file\tstart\tstart_frame\tframes\tlength\tbytes";
  if (columns.accuraterip) line += "\tAR";
  if (columns.log) line += "\tlog";
  if (columns.replaygain) line += "\ttrack_gain\ttrack_peak\talbum_gain\talbum_peak";
  return line + "\n";
}

void print_listing_header(const listing_columns& columns) {
  std::fputs(listing_header_text(columns).c_str(), stdout);
  check_stdout();
}

namespace {

// A gain in dB as a plain number ("-7.89", "5.00"), or `none`.
std::string listed_gain(const replaygain_figures& figures, const char* none) {
  if (!figures.has_gain) return none;
  const std::string text = gain_text(figures.gain);
  return text[0] == '+' ? text.substr(1) : text;
}

// The gain and peak as listed, or as JSON members named after `prefix`.
std::string listed_figures(const replaygain_figures& figures) {
  return "\t" + listed_gain(figures, "-") + "\t" + peak_text(figures.peak);
}
std::string json_figures(const replaygain_figures& figures, const std::string& prefix) {
  return ", \"" + prefix + "_gain\": " + listed_gain(figures, "null") + ", \"" + prefix +
         "_peak\": " + peak_text(figures.peak);
}

}  // namespace

std::string hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

std::string listing_line_text(const listing_row& row, const listing_columns& columns) {
  std::string line = row.name + "\t" + cd_time(row.first_frame) + "\t" +
                     std::to_string(row.first_frame) + "\t" + std::to_string(row.frames) +
                     "\t" + cd_time(row.frames) + "\t" +
                     (row.bytes == UNKNOWN_BYTES ? "-" : std::to_string(row.bytes));
  if (row.has_sums) {
    line += "\t" + hex32(row.crc32);
    line += row.has_accuraterip ? "\t" + hex32(row.ar1) + "\t" + hex32(row.ar2) : "\t-\t-";
  }
  if (columns.accuraterip)
    line += row.has_match ? "\t" + std::to_string(row.match.confidence) + "/" +
                                std::to_string(row.match.total)
                          : "\t-";
  if (columns.log)
    line += row.log == listing_row::log_check::match     ? "\tmatch"
            : row.log == listing_row::log_check::differs ? "\tdiffers"
                                                         : "\t-";
  if (row.has_replaygain) line += listed_figures(row.track) + listed_figures(row.album);
  return line + "\n";
}

void print_listing_line(const listing_row& row, const listing_columns& columns) {
  std::fputs(listing_line_text(row, columns).c_str(), stdout);
  check_stdout();
}

std::string listing_ctdb_text(const std::string& id) {
  // A line of the listing, not a message.
  return "CTDB TOC ID: " + (id.empty() ? std::string("none") : id) + '\n';
}

std::string listing_offset_text(bool confirmed, int offset) {
  // A line of the listing, not a message.
  std::string line = "AccurateRip offset: ";
  if (!confirmed) line += "none confirmed";
  else line += (offset > 0 ? "+" : "") + std::to_string(offset);
  return line + '\n';
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  char escaped[16];
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t length = utf8_length_at(text, i);
    if (length == 0) {
      std::snprintf(escaped, sizeof escaped, "\\udc%02x", c);
      out += escaped;
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out + "\"";
}

static const char* version_name(accuraterip_version version) {
  return version == accuraterip_version::v1   ? "\"v1\""
         : version == accuraterip_version::v2 ? "\"v2\""
                                              : "null";
}

std::string listing_json_text(const listing_facts& facts, const std::vector<listing_row>& rows) {
  std::string out = "{\n  \"input\": {\"name\": " + json_string(facts.input_name) +
                    ", \"wave_header\": " + (facts.wave_header ? "true" : "false") + "}," + '\n';
  out += "  \"layout\": \"" + facts.layout + "\",\n  \"files\": [";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const listing_row& row = rows[i];
    out += std::string(i == 0 ? "" : ",") + '\n' + "    {\"name\": " + json_string(row.name) +
           ", \"number\": " + std::to_string(row.number) +
           ", \"start_frame\": " + std::to_string(row.first_frame) +
           ", \"frames\": " + std::to_string(row.frames) + ", \"bytes\": " +
           (row.bytes == UNKNOWN_BYTES ? "null" : std::to_string(row.bytes));
    if (row.has_sums) {
      out += ", \"crc32\": \"" + hex32(row.crc32) + "\"";
      out += row.has_accuraterip
                 ? ", \"ar1\": \"" + hex32(row.ar1) + "\", \"ar2\": \"" + hex32(row.ar2) + "\""
                 : ", \"ar1\": null, \"ar2\": null";
    }
    if (facts.columns.accuraterip)
      out += row.has_match ? ", \"accuraterip\": {\"confidence\": " +
                                 std::to_string(row.match.confidence) +
                                 ", \"total\": " + std::to_string(row.match.total) +
                                 ", \"matched\": " + version_name(row.match.matched) + "}"
                           : ", \"accuraterip\": null";
    if (facts.columns.log)
      out += row.log == listing_row::log_check::match     ? ", \"log_crc\": \"match\""
             : row.log == listing_row::log_check::differs ? ", \"log_crc\": \"differs\""
                                                          : ", \"log_crc\": null";
    if (row.has_replaygain) out += json_figures(row.track, "replaygain_track");
    out += "}";
  }
  out += rows.empty() ? "]" : "\n  ]";
  if (facts.checksums || facts.columns.replaygain) {
    const auto id = [](const std::string& value) {
      return value.empty() ? std::string("null") : "\"" + value + "\"";
    };
    out += ",\n  \"disc\": {\"tracks\": " + std::to_string(facts.track_starts.size()) +
           ", \"track_starts\": [";
    for (std::size_t i = 0; i < facts.track_starts.size(); ++i)
      out += (i == 0 ? "" : ", ") + std::to_string(facts.track_starts[i]);
    out += "], \"lead_out\": " + std::to_string(facts.lead_out);
    // A disc without data tracks is listed as it always was.
    if (!facts.data_tracks.empty()) {
      out += ",\n           \"data_tracks\": [";
      for (std::size_t i = 0; i < facts.data_tracks.size(); ++i) {
        const listing_facts::data_track& data = facts.data_tracks[i];
        out += std::string(i == 0 ? "" : ", ") + "{\"number\": " + std::to_string(data.number) +
               ", \"start_frame\": " + std::to_string(data.start) + ", \"frames\": " +
               (data.frames == UNKNOWN_FRAMES ? "null" : std::to_string(data.frames)) + "}";
      }
      out += std::string("], \"ids_of\": ") +
             (facts.ids_of_audio_tracks ? "\"audio tracks\"" : "\"disc\"");
    }
    out += ",\n           \"musicbrainz_id\": " + id(facts.musicbrainz_id) +
           ", \"freedb_id\": " + id(facts.freedb_id) +
           ", \"accuraterip_id\": " + id(facts.accuraterip_id);
    if (facts.columns.accuraterip)
      out += ",\n           \"accuraterip_offset\": " +
             (facts.offset_confirmed ? std::to_string(facts.offset) : std::string("null"));
    if (facts.columns.accuraterip || facts.columns.log)
      out += ",\n           \"ctdb_toc_id\": " + id(facts.ctdb_toc_id);
    if (facts.columns.replaygain)
      out += ",\n           " +
             json_figures(rows.empty() ? replaygain_figures() : rows.front().album,
                          "replaygain_album")
                 .substr(2);
    out += "}";
  }
  out += "\n}";
  out += '\n';
  return out;
}

void print_listing_json(const listing_facts& facts, const std::vector<listing_row>& rows) {
  std::fputs(listing_json_text(facts, rows).c_str(), stdout);
  check_stdout();
}
