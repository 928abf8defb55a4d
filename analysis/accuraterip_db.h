// AccurateRip's database files (dBAR), as its server gives them for a
// disc: read, found for a disc in a file or a folder, and matched against
// a track's v1 and v2 sums.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A disc as AccurateRip names it: its track count, its two IDs and its
// freedb ID.
struct accuraterip_disc {
  unsigned tracks = 0;
  std::uint32_t id1 = 0, id2 = 0, freedb = 0;
};

// One submission's values for one track.
struct accuraterip_entry {
  unsigned confidence = 0;       // how many rips gave this sum
  std::uint32_t sum = 0;         // the track's v1 or v2 sum
  std::uint32_t frame450 = 0;    // the v1 sum of the track's frame 450 alone
};

// One response: a disc's header, then an entry for each of its tracks.
struct accuraterip_response {
  accuraterip_disc disc;
  std::vector<accuraterip_entry> tracks;
};

// The disc of an ID as the listing writes it, "NNN-id1-id2-freedb"
// (checksums.h's disc_ids_of); false for any other text.
bool accuraterip_disc_of_id(const std::string& id, accuraterip_disc& disc);
// The listing's form of the disc's ID.
std::string accuraterip_id_text(const accuraterip_disc& disc);
// The name the server gives the disc's file, "dBAR-NNN-id1-id2-freedb.bin",
// and where its layout puts that file: "a/b/c/NAME", a to c the low three
// hex digits of id1, lowest first.
std::string dbar_file_name(const accuraterip_disc& disc);
std::string dbar_server_path(const accuraterip_disc& disc);

// Reads the responses of a whole file's `bytes`. Gives an empty string, or
// what is wrong with the file ("it is empty", "response 2 is cut short at
// track 5 of 12", ...).
std::string read_dbar(const std::string& bytes, std::vector<accuraterip_response>& responses);

// Every response of the dBAR file at `path`, whatever its disc: an empty
// string, or what is wrong (it can't be read, or read_dbar's fault).
std::string read_dbar_file(const std::string& path, std::vector<accuraterip_response>& responses);

// The file load_dbar reads for `disc`: `path` itself unless it is a
// folder; in a folder, the disc's file by its name, flat or else in the
// server's layout, or an empty string when it holds neither.
std::string dbar_file_of(const std::string& path, const accuraterip_disc& disc);

// The responses for `disc` from `path`: a dBAR file, or a folder holding
// the disc's file by its name, flat or in the server's layout. Gives an
// empty string, or a whole message: no such file, a file that can't be
// read or is malformed, or one with no response for this disc (both
// discs' IDs named).
std::string load_dbar(const std::string& path, const accuraterip_disc& disc,
                      std::vector<accuraterip_response>& responses);

// A track's standing in the database: the confidence of the responses
// whose sum is the track's v1 or v2, the confidence of all of them, and
// which of its sums matched (v2 when both did).
enum class accuraterip_version { none, v1, v2 };
struct accuraterip_match {
  unsigned confidence = 0, total = 0;
  accuraterip_version matched = accuraterip_version::none;
};
// `track` counts from 0; responses with no entry for it count nothing.
accuraterip_match match_track(const std::vector<accuraterip_response>& responses,
                              std::size_t track, std::uint32_t v1, std::uint32_t v2);
