#include "analysis/offset_analysis.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "analysis/checksums.h"

namespace {

constexpr std::uint64_t EDGE = MAX_ACCURATERIP_SHIFT;
// Samples held back from the sums: those that the last track's rule may
// leave out at any shift.
constexpr std::uint64_t HELD_BACK = 2 * EDGE;
// The track's samples up to the end of its frame-450 window.
constexpr std::uint64_t WINDOW_END = FRAME450_START + 588 + EDGE;

// Adds the AccurateRip shares of `count` samples at `pcm`, whose first is
// at place `weight` (from 1) of the shifted track, the places from `from`
// to `to` counted.
void add_places(const unsigned char* pcm, std::uint64_t count, std::int64_t weight,
                std::int64_t from, std::int64_t to, std::uint32_t& v1, std::uint32_t& v2) {
  std::int64_t first = std::max(weight, from);
  const std::int64_t last = std::min(weight + static_cast<std::int64_t>(count) - 1, to);
  if (first > last) return;
  pcm += 4 * (first - weight);
  add_accuraterip_samples(pcm, static_cast<std::size_t>(last - first + 1),
                          static_cast<std::uint64_t>(first), 1, v1, v2);
}

}  // namespace

offset_analysis::offset_analysis(std::shared_ptr<const std::vector<std::uint32_t>> targets,
                                 bool first_track, bool sums_shifts, bool holds_piece,
                                 std::shared_ptr<summing_places> places, std::size_t file)
    : targets_(std::move(targets)),
      places_(std::move(places)),
      file_(file),
      first_track_(first_track),
      sums_shifts_(sums_shifts),
      holds_piece_(holds_piece),
      window_(start_frame450_window(0)) {
  // A track that sums no shift holds nothing past its edges.
  if (!sums_shifts_) choose_shifts();
}

std::unique_ptr<track_analysis> offset_analysis::piece() const {
  return std::make_unique<offset_analysis>(targets_, first_track_, sums_shifts_, true, places_,
                                           file_);
}

void offset_analysis::add(const unsigned char*, const unsigned char* pcm, std::uint64_t,
                          std::size_t samples) {
  // A piece's samples wait for their turn; the file's own come in order.
  if (holds_piece_) piece_.insert(piece_.end(), pcm, pcm + 4 * samples);
  else take(pcm, samples);
}

void offset_analysis::merge(const track_analysis& later_piece) {
  const auto& later = static_cast<const offset_analysis&>(later_piece);
  take(later.piece_.data(), later.piece_.size() / 4);
}

void offset_analysis::take(const unsigned char* pcm, std::size_t samples) {
  if (first_.size() < 4 * EDGE) {
    const std::size_t step = std::min<std::size_t>(4 * EDGE - first_.size(), 4 * samples);
    first_.insert(first_.end(), pcm, pcm + step);
  }
  window_.fed = fed_;
  add_input_samples(window_, pcm, samples);
  // Every place taken before the window has gone by: nothing to sum.
  if (!chosen_ && places_ && places_->full.load(std::memory_order_acquire)) {
    chosen_ = true;
    start_ring();
  }
  if (in_ring_ && !ring_needed()) {
    // No file after sums: the last samples are let go, and so is the ring.
    in_ring_ = false;
    sums_shifts_ = false;
    std::vector<unsigned char>().swap(ring_);
  }
  if (in_ring_ || !sums_shifts_) {
    // A track that sums no shift keeps its last samples alone, for the
    // track after it.
    if (in_ring_) keep_last(pcm, samples);
    fed_ += samples;
    return;
  }
  held_.insert(held_.end(), pcm, pcm + 4 * samples);
  fed_ += samples;
  if (!chosen_ && fed_ >= WINDOW_END) choose_shifts();
  // What no rule leaves out is summed (or, unsummed, let go), a block at a
  // time.
  if (chosen_ && held_.size() / 4 >= HELD_BACK + 65536) sum_held(held_.size() / 4 - HELD_BACK);
}

void offset_analysis::choose_shifts() {
  chosen_ = true;
  bool at_zero = false;
  if (sums_shifts_)
    for (int shift : frame450_shifts(window_, *targets_)) {
      // At shift 0 the track's own sums stand.
      if (shift != 0) shifts_.push_back({shift, 0, 0});
      else at_zero = true;
    }
  if (shifts_.size() > MAX_TRIED_SHIFTS) shifts_.clear(), at_zero = false;
  // A track whose window has gone by and that the database has takes a
  // place, while one is left, also at shift 0 alone, which costs nothing
  // to try: a rip made at the database's offset lets the later tracks
  // keep nothing. A shorter track sums only what it holds, at little cost.
  if ((at_zero || !shifts_.empty()) && places_ && fed_ >= WINDOW_END && !take_place())
    shifts_.clear();
  if (!shifts_.empty() || !sums_shifts_) return;
  start_ring();
}

bool offset_analysis::take_place() {
  const std::lock_guard<std::mutex> locked(places_->lock);
  if (places_->files.size() >= SUMMED_FILES) return false;
  places_->files.push_back(file_);
  if (places_->files.size() == SUMMED_FILES) places_->full.store(true, std::memory_order_release);
  return true;
}

bool offset_analysis::ring_needed() {
  if (ring_needed_ || !places_ || !places_->full.load(std::memory_order_acquire)) return true;
  // The places are all taken, and no longer change.
  const std::lock_guard<std::mutex> locked(places_->lock);
  const std::vector<std::size_t>& files = places_->files;
  ring_needed_ = std::find(files.begin(), files.end(), file_ + 1) != files.end();
  return ring_needed_;
}

void offset_analysis::start_ring() {
  // Nothing to sum: what is held goes to the ring, the last samples kept
  // for the track after, which may sum its shifts.
  in_ring_ = true;
  ring_.assign(4 * HELD_BACK, 0);
  ring_at_ = 0;
  const std::vector<unsigned char> held = std::move(held_);
  held_.clear();
  keep_last(held.data(), held.size() / 4);
}

void offset_analysis::keep_last(const unsigned char* pcm, std::size_t samples) {
  std::size_t bytes = 4 * samples;
  if (bytes > ring_.size()) {
    pcm += bytes - ring_.size();
    bytes = ring_.size();
  }
  while (bytes > 0) {
    const std::size_t step = std::min(bytes, ring_.size() - ring_at_);
    std::memcpy(ring_.data() + ring_at_, pcm, step);
    ring_at_ = (ring_at_ + step) % ring_.size();
    pcm += step;
    bytes -= step;
  }
}

void offset_analysis::end_ring() {
  if (!in_ring_) return;
  in_ring_ = false;
  // The ring's oldest sample is where the next would go; a track shorter
  // than the ring has silence before its first, which is left out.
  const std::uint64_t kept = std::min<std::uint64_t>(fed_, HELD_BACK);
  held_.assign(ring_.begin() + static_cast<std::ptrdiff_t>(ring_at_), ring_.end());
  held_.insert(held_.end(), ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(ring_at_));
  held_.erase(held_.begin(), held_.end() - static_cast<std::ptrdiff_t>(4 * kept));
  held_from_ = fed_ - kept;
  std::vector<unsigned char>().swap(ring_);
}

void offset_analysis::sum_held(std::size_t samples) {
  const std::int64_t from = first_track_ ? static_cast<std::int64_t>(ACCURATERIP_SKIPPED_SAMPLES) : 1;
  for (shift_sums& sums : shifts_)
    // Sample p of the track is at place p - shift + 1 of the shifted one.
    add_places(held_.data(), samples, static_cast<std::int64_t>(held_from_) - sums.shift + 1, from,
               INT64_MAX, sums.v1, sums.v2);
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(4 * samples));
  held_from_ += samples;
}

void offset_analysis::finish(const track_place&) {
  if (!chosen_) choose_shifts();
  end_ring();
  // A track too short for a frame 450 holds no window: a run of many
  // short files keeps little of each.
  if (fed_ < WINDOW_END) std::vector<std::uint32_t>().swap(window_.samples);
}

std::vector<int> offset_analysis::shifts(const std::vector<std::uint32_t>& sums) const {
  if (window_.samples.empty()) return {};
  return frame450_shifts(window_, sums);
}

bool offset_analysis::tried(int shift) const {
  for (const shift_sums& sums : shifts_)
    if (sums.shift == shift) return true;
  return false;
}

void offset_analysis::shifted_sums(int shift, const offset_analysis* before,
                                   const offset_analysis* after, bool last_track,
                                   std::uint32_t& v1, std::uint32_t& v2) const {
  v1 = v2 = 0;
  for (const shift_sums& sums : shifts_)
    if (sums.shift == shift) v1 = sums.v1, v2 = sums.v2;
  const std::int64_t length = static_cast<std::int64_t>(fed_);
  const std::int64_t from = first_track_ ? static_cast<std::int64_t>(ACCURATERIP_SKIPPED_SAMPLES) : 1;
  const std::int64_t to = last_track ? length - static_cast<std::int64_t>(EDGE) : length;
  // The samples held back, at their places.
  add_places(held_.data(), held_.size() / 4, static_cast<std::int64_t>(held_from_) - shift + 1,
             from, to, v1, v2);
  // The places before the track's first sample come from the track before
  // (its last samples), those after its last from the track after (its
  // first).
  if (shift < 0 && before != nullptr && before->held_.size() >= 4 * EDGE) {
    const std::uint64_t count = static_cast<std::uint64_t>(-shift);
    add_places(before->held_.data() + before->held_.size() - 4 * count, count, 1, from, to, v1, v2);
  }
  if (shift > 0 && after != nullptr) {
    const std::uint64_t count =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(shift), after->first_.size() / 4);
    add_places(after->first_.data(), count, length - shift + 1, from, to, v1, v2);
  }
}

analysis_maker make_offset_analysis(std::shared_ptr<const std::vector<std::uint32_t>> targets) {
  // Files are made in the run's order, on the dry run and the real run
  // alike.
  auto places = std::make_shared<summing_places>();
  return [targets, places](const track_place& place) -> std::unique_ptr<track_analysis> {
    return std::make_unique<offset_analysis>(targets, place.first_track, true, false, places,
                                             places->made.fetch_add(1));
  };
}
