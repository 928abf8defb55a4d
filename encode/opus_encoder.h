// Ogg Opus output through libopusenc: the 44,100 Hz samples resampled to
// Opus's 48 kHz, variable bitrate, the stream's pre-skip and last granule
// position set so that it decodes to the samples given, no more; the
// tags as Vorbis comments with room left to rewrite them in place.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "encode/audio_encoder.h"

constexpr int DEFAULT_OPUS_KBPS = 160;
constexpr int MIN_OPUS_KBPS = 6;
constexpr int MAX_OPUS_KBPS = 512;

// Starts an Opus encoder at `setting` kb/s (empty: DEFAULT_OPUS_KBPS);
// an encoder_starter.
std::unique_ptr<audio_encoder> start_opus(const std::string& setting, const encoded_file& file,
                                          encoded_output out);

// A FLAC file's comments as an Opus file carries them: the ReplayGain
// track and album gains (relative to -18 LUFS) as R128_TRACK_GAIN and
// R128_ALBUM_GAIN (Q7.8 decibels relative to -23 LUFS), the other
// REPLAYGAIN_* fields left out, the rest as they are.
std::vector<std::pair<std::string, std::string>> opus_comments(
    const std::vector<std::pair<std::string, std::string>>& fields);

// Rewrites the comment header of the finished Ogg Opus file open for
// reading and writing at `fd` in place, as rewrite_flac_comments does a
// FLAC file's (the fields as opus_comments gives them): the header keeps
// its length, its padding giving the room, and the pages that hold it
// their checksums. False, with the file untouched, when it is no Opus
// file or the padding is too small; false too when a read or a write
// fails.
bool rewrite_opus_tags(int fd, const std::vector<std::pair<std::string, std::string>>& fields);
