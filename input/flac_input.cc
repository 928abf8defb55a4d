#include "input/flac_input.h"

#include <FLAC/export.h>
#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/failure.h"

namespace {

const char* fault_of(FLAC__StreamDecoderErrorStatus status) {
  switch (status) {
    case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC: return "lost sync";
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER: return "bad frame header";
    case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH: return "frame CRC mismatch";
    case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM: return "unparseable stream";
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA: return "bad metadata";
#if FLAC_API_VERSION_CURRENT >= 14
    case FLAC__STREAM_DECODER_ERROR_STATUS_OUT_OF_BOUNDS: return "sample out of bounds";
    case FLAC__STREAM_DECODER_ERROR_STATUS_MISSING_FRAME: return "missing frame";
#endif
  }
  return "decode error";
}

std::string upper(std::string word) {
  for (char& c : word)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return word;
}

// STREAMINFO's minimum and maximum block sizes, at these bytes of the
// stream, where the minimum may be any from 16 up.
constexpr std::uint64_t MIN_BLOCK_AT = 8, MAX_BLOCK_AT = 10;

// libFLAC reads every frame of a stream whose STREAMINFO gives a minimum
// block size below its maximum as numbered by sample, even one that says
// it is numbered by frame (as frames of a fixed size are), and so places
// frame N at sample N: a seek fails, and the frames are out of sequence.
// Each frame says how it is numbered, so libFLAC is given the maximum as
// the minimum too, for frames numbered by frame to be placed by it.
void fix_block_sizes(std::uint64_t at, unsigned char* read, std::size_t count) {
  if (at > MIN_BLOCK_AT || at + count < MAX_BLOCK_AT + 2) return;
  unsigned char* info = read + (MIN_BLOCK_AT - at);
  info[0] = info[2];
  info[1] = info[3];
}

// Each frame is decoded straight to where decode is asked to put it: the
// ring, or a job's piece. What of it does not fit there waits in
// pending_, [pending_at_, pending_end_), for the next call.
class flac_decoder : public audio_decoder {
 public:
  flac_decoder(encoded_bytes bytes, const std::string& name, bool sums)
      : bytes_(std::move(bytes)), name_(name) {
    format = input_format::flac;
    own_md5 = sums;
  }
  ~flac_decoder() override {
    if (decoder_ != nullptr) FLAC__stream_decoder_delete(decoder_);
  }
  void open();
  std::size_t decode(unsigned char* into, std::size_t count) override;
  void seek(std::uint64_t sample) override;
  bool stored_md5(unsigned char digest[16]) override {
    std::memcpy(digest, md5_, 16);
    static const unsigned char NONE[16] = {};
    return std::memcmp(md5_, NONE, 16) != 0;
  }
  [[noreturn]] void refuse_md5() const override { refuse("audio does not match its MD5"); }

 private:
  static FLAC__StreamDecoderReadStatus read_in(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                               std::size_t* bytes, void* self);
  static FLAC__StreamDecoderSeekStatus seek_in(const FLAC__StreamDecoder*, FLAC__uint64 offset,
                                               void* self);
  static FLAC__StreamDecoderTellStatus tell_in(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                               void* self);
  static FLAC__StreamDecoderLengthStatus length_in(const FLAC__StreamDecoder*,
                                                   FLAC__uint64* length, void* self);
  static FLAC__bool at_end(const FLAC__StreamDecoder*, void* self);
  static FLAC__StreamDecoderWriteStatus take_audio(const FLAC__StreamDecoder*,
                                                   const FLAC__Frame* frame,
                                                   const FLAC__int32* const channels[],
                                                   void* self);
  static void take_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block,
                            void* self);
  static void take_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status,
                         void* self);
  [[noreturn]] void refuse(const std::string& fault) const {
    // A decoder that was refused memory has met no fault of the image.
    if (FLAC__stream_decoder_get_state(decoder_) == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR)
      fail("out of memory\n");
    if (before_fault) before_fault();
    refuse_flac_input(fault, name_);
  }
  void note_fault(const char* fault) { note_fault(fault, decoded_); }
  void note_fault(const char* fault, std::uint64_t sample);
  void check_fault() const;
  [[noreturn]] void refuse_cut_off() const;
  // Decodes the next frame: as much as fits to direct_, the rest into
  // pending_ from its start; or sets ended_.
  void decode_more();
  void finish_stream();
  void take_stream_info(const FLAC__StreamMetadata_StreamInfo& info);
  void take_comments(const FLAC__StreamMetadata_VorbisComment& comments);
  void take_cue_sheet(const FLAC__StreamMetadata_CueSheet& sheet);

  encoded_bytes bytes_;
  std::string name_;
  FLAC__StreamDecoder* decoder_ = nullptr;
  std::string not_cd_audio_;  // what STREAMINFO says, when it is not CD audio
  const char* fault_ = nullptr;
  std::uint64_t fault_sample_ = 0;
  std::uint64_t decoded_ = 0;  // sample pairs decoded from the start
  std::uint64_t last_position_ = UINT64_MAX;  // in the stream, after the last frame
  unsigned last_block_ = 0;                   // the last frame's sample pairs
  bool seeked_ = false;
  unsigned char md5_[16] = {};  // STREAMINFO's, all zeros for none
  unsigned char* direct_ = nullptr;  // where the next sample pairs go
  std::size_t direct_pairs_ = 0;     // and how many fit there
  std::vector<unsigned char> pending_;
  std::size_t pending_at_ = 0, pending_end_ = 0;
  bool ended_ = false;
};

// Sample pairs [from, to) of a frame's two channels as little-endian
// 16-bit PCM at `out`.
void put_pairs(const FLAC__int32* const channels[], unsigned from, unsigned to,
               unsigned char* out) {
  for (unsigned i = from; i < to; ++i)
    for (unsigned c = 0; c < 2; ++c) {
      const FLAC__int32 sample = channels[c][i];
      *out++ = static_cast<unsigned char>(sample & 0xFF);
      *out++ = static_cast<unsigned char>((sample >> 8) & 0xFF);
    }
}

FLAC__StreamDecoderReadStatus flac_decoder::read_in(const FLAC__StreamDecoder*,
                                                    FLAC__byte buffer[], std::size_t* bytes,
                                                    void* self) {
  auto* me = static_cast<flac_decoder*>(self);
  const std::uint64_t at = me->bytes_.position();
  *bytes = me->bytes_.read(buffer, *bytes);
  fix_block_sizes(at, buffer, *bytes);
  return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                     : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus flac_decoder::seek_in(const FLAC__StreamDecoder*,
                                                    FLAC__uint64 offset, void* self) {
  return static_cast<flac_decoder*>(self)->bytes_.seek(offset)
             ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
             : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
}

FLAC__StreamDecoderTellStatus flac_decoder::tell_in(const FLAC__StreamDecoder*,
                                                    FLAC__uint64* offset, void* self) {
  *offset = static_cast<flac_decoder*>(self)->bytes_.position();
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus flac_decoder::length_in(const FLAC__StreamDecoder*,
                                                        FLAC__uint64* length, void* self) {
  *length = static_cast<flac_decoder*>(self)->bytes_.length();
  return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool flac_decoder::at_end(const FLAC__StreamDecoder*, void* self) {
  return static_cast<flac_decoder*>(self)->bytes_.at_end();
}

FLAC__StreamDecoderWriteStatus flac_decoder::take_audio(const FLAC__StreamDecoder* decoder,
                                                        const FLAC__Frame* frame,
                                                        const FLAC__int32* const channels[],
                                                        void* self) {
  auto* me = static_cast<flac_decoder*>(self);
  const FLAC__FrameHeader& header = frame->header;
  if (header.channels != 2 || header.bits_per_sample != 16 || header.sample_rate != 44100) {
    me->note_fault("a frame that is not CD audio");
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  // libFLAC fills a frame missing from the stream with silence once it
  // has read the frame after it: two frames from the same bytes.
  FLAC__uint64 position = 0;
  const bool placed = FLAC__stream_decoder_get_decode_position(decoder, &position);
  if (placed && position == me->last_position_)
    me->note_fault("missing frame", me->decoded_ - me->last_block_);
  me->last_position_ = placed ? position : UINT64_MAX;
  me->last_block_ = header.blocksize;
  // A frame lost where libFLAC does not fill it, or one repeated: its
  // audio would be at another sample than the frame says.
  if (header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER &&
      header.number.sample_number != me->decoded_)
    me->note_fault(header.number.sample_number > me->decoded_ ? "missing frame"
                                                               : "frame out of sequence");
  const unsigned direct =
      static_cast<unsigned>(std::min<std::size_t>(me->direct_pairs_, header.blocksize));
  put_pairs(channels, 0, direct, me->direct_);
  me->direct_ += std::size_t{direct} * 4;
  me->direct_pairs_ -= direct;
  // pending_ only grows, so that no frame's bytes are zeroed before they
  // are set.
  const std::size_t start = me->pending_end_;
  me->pending_end_ += std::size_t{header.blocksize - direct} * 4;
  if (me->pending_.size() < me->pending_end_) me->pending_.resize(me->pending_end_);
  put_pairs(channels, direct, header.blocksize, me->pending_.data() + start);
  me->decoded_ += header.blocksize;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void flac_decoder::take_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status,
                              void* self) {
  static_cast<flac_decoder*>(self)->note_fault(fault_of(status));
}

// The first fault met is the one reported: the later ones may follow from
// it (a lost sync after a damaged frame).
void flac_decoder::note_fault(const char* fault, std::uint64_t sample) {
  if (fault_ != nullptr) return;
  fault_ = fault;
  fault_sample_ = sample;
}

void flac_decoder::take_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block,
                                 void* self) {
  auto* me = static_cast<flac_decoder*>(self);
  if (block->type == FLAC__METADATA_TYPE_STREAMINFO) me->take_stream_info(block->data.stream_info);
  if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT)
    me->take_comments(block->data.vorbis_comment);
  if (block->type == FLAC__METADATA_TYPE_CUESHEET) me->take_cue_sheet(block->data.cue_sheet);
}

void flac_decoder::take_stream_info(const FLAC__StreamMetadata_StreamInfo& info) {
  facts.total_samples = info.total_samples;
  std::memcpy(md5_, info.md5sum, 16);
  if (info.channels != 2 || info.sample_rate != 44100 || info.bits_per_sample != 16)
    not_cd_audio_ = describe_audio(info.channels, info.sample_rate, info.bits_per_sample);
}

void flac_decoder::take_comments(const FLAC__StreamMetadata_VorbisComment& comments) {
  for (FLAC__uint32 i = 0; i < comments.num_comments; ++i) {
    const FLAC__StreamMetadata_VorbisComment_Entry& entry = comments.comments[i];
    const std::string text(reinterpret_cast<const char*>(entry.entry), entry.length);
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    const std::string field = upper(text.substr(0, equals));
    // The first of several values of one field is the one kept.
    if (field == "CUESHEET") facts.cue_text = text.substr(equals + 1);
    else facts.tags.emplace(field, text.substr(equals + 1));
  }
}

void flac_decoder::take_cue_sheet(const FLAC__StreamMetadata_CueSheet& sheet) {
  facts.catalog = sheet.media_catalog_number;
  for (FLAC__uint32 i = 0; i < sheet.num_tracks; ++i) {
    const FLAC__StreamMetadata_CueSheet_Track& track = sheet.tracks[i];
    if (track.number == 0 || track.number > 99) continue;  // the lead-out is 170
    embedded_track added;
    added.number = track.number;
    added.isrc = track.isrc;
    added.pre_emphasis = track.pre_emphasis != 0;
    bool have_pregap = false;
    for (FLAC__byte k = 0; k < track.num_indices; ++k) {
      const std::uint64_t at = (track.offset + track.indices[k].offset) / 588;
      if (track.indices[k].number == 1) added.start = at;
      if (track.indices[k].number == 0) {
        added.pregap = at;
        have_pregap = true;
      }
    }
    if (!have_pregap) added.pregap = added.start;
    facts.cue_block.push_back(added);
  }
}

void flac_decoder::open() {
  decoder_ = FLAC__stream_decoder_new();
  if (decoder_ == nullptr) fail("couldn't allocate input buffer\n");
  // libFLAC sums the audio as it decodes it (and stops after a seek).
  FLAC__stream_decoder_set_md5_checking(decoder_, own_md5);
  FLAC__stream_decoder_set_metadata_respond(decoder_, FLAC__METADATA_TYPE_VORBIS_COMMENT);
  FLAC__stream_decoder_set_metadata_respond(decoder_, FLAC__METADATA_TYPE_CUESHEET);
  const bool seekable = bytes_.seekable();
  // A pipe tells its position too: it places each frame in the stream.
  if (FLAC__stream_decoder_init_stream(decoder_, read_in, seekable ? seek_in : nullptr, tell_in,
                                       seekable ? length_in : nullptr,
                                       seekable ? at_end : nullptr, take_audio, take_metadata,
                                       take_error, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    fail("couldn't allocate input buffer\n");
  const bool read = FLAC__stream_decoder_process_until_end_of_metadata(decoder_);
  check_fault();
  if (!not_cd_audio_.empty())
    fail("not CD audio (%s): %s\n", not_cd_audio_.c_str(), name_.c_str());
  if (!read) refuse("bad metadata");
  if (FLAC__stream_decoder_get_state(decoder_) == FLAC__STREAM_DECODER_END_OF_STREAM)
    finish_stream();
}

void flac_decoder::check_fault() const {
  if (fault_ == nullptr) return;
  // A stream that stops inside a frame reads as one that lost its sync.
  const std::uint64_t total = facts.total_samples;
  if (bytes_.at_end() && total != 0 && decoded_ < total) refuse_cut_off();
  refuse(std::string(fault_) + " at sample " + std::to_string(fault_sample_));
}

void flac_decoder::refuse_cut_off() const {
  const std::string total = std::to_string(facts.total_samples);
  if (decoded_ > facts.total_samples)
    refuse("more audio than the " + total + " samples STREAMINFO states");
  refuse("cut off after " + std::to_string(decoded_) + " of " + total + " samples");
}

std::size_t flac_decoder::decode(unsigned char* into, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    if (pending_at_ < pending_end_) {
      const std::size_t step = std::min(count - got, pending_end_ - pending_at_);
      std::memcpy(into + got, pending_.data() + pending_at_, step);
      pending_at_ += step;
      got += step;
    } else if (ended_) {
      break;
    } else {
      direct_ = into + got;
      direct_pairs_ = (count - got) / 4;
      decode_more();
      got = static_cast<std::size_t>(direct_ - into);
      direct_ = nullptr;
      direct_pairs_ = 0;
    }
  }
  if (got < count && after_end) after_end();
  return got;
}

void flac_decoder::decode_more() {
  pending_at_ = pending_end_ = 0;
  const bool ok = FLAC__stream_decoder_process_single(decoder_);
  check_fault();
  const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder_);
  if (state == FLAC__STREAM_DECODER_END_OF_STREAM) finish_stream();
  else if (!ok) refuse(FLAC__StreamDecoderStateString[state]);
}

// The whole stream has been read: it must have been all there, and match
// its MD5 (which libFLAC skips when STREAMINFO holds zeros).
void flac_decoder::finish_stream() {
  ended_ = true;
  const std::uint64_t total = facts.total_samples;
  // After a seek too: decoded_ counts from the start of the stream.
  if (total != 0 && decoded_ != total) refuse_cut_off();
  // False only for a mismatch with a stored MD5 that was summed.
  if (!FLAC__stream_decoder_finish(decoder_)) refuse_md5();
}

void flac_decoder::seek(std::uint64_t sample) {
  seeked_ = true;
  pending_at_ = pending_end_ = 0;
  direct_ = nullptr;
  direct_pairs_ = 0;
  decoded_ = sample;
  last_position_ = UINT64_MAX;
  // libFLAC gives the frame that holds `sample` from that sample on. A
  // seek that fails for want of memory says so only in errno.
  errno = 0;
  const bool ok = FLAC__stream_decoder_seek_absolute(decoder_, sample);
  if (!ok && errno == ENOMEM) fail("out of memory\n");
  check_fault();
  if (!ok) refuse("can't seek to sample " + std::to_string(sample));
}

}  // namespace

void refuse_flac_input(const std::string& fault, const std::string& name) {
  fail("bad FLAC input (%s): %s\n", fault.c_str(), name.c_str());
}

std::unique_ptr<audio_decoder> open_flac(encoded_bytes bytes, const std::string& name,
                                         bool own_md5, const image_opening& how) {
  if (how.first == nullptr && !whole_flac_stream_info(how.start, how.start_count))
    refuse_flac_input("bad STREAMINFO block", name);
  auto decoder = std::make_unique<flac_decoder>(std::move(bytes), name, own_md5);
  decoder->open();
  return decoder;
}
