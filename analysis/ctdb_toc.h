// The CUETools Database's table-of-contents ID of a disc: the SHA-1 of
// its track offsets written in hex, in base64 with the characters a file
// name and a URL take.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// `starts` are where the tracks start and `lead_out` where the lead-out
// is, in frames from the first audio frame; empty when there are no
// tracks, more than 99, or a start past the lead-out.
std::string ctdb_toc_id(const std::vector<std::uint64_t>& starts, std::uint64_t lead_out);
