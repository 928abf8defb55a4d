#include "flac/flac_plan_sink.h"

frame_sink* flac_plan_sink::begin_file(std::uint64_t number, bool) {
  runs_.clear();
  planned_frames_ = 0;
  numbers_.push_back(number);
  return this;
}

void flac_plan_sink::take_frame(const unsigned char*, std::uint64_t index, std::uint64_t) {
  take_run(index, 1, NOT_IN_RING);
}

void flac_plan_sink::take_run(std::uint64_t index, std::uint64_t count, std::uint64_t) {
  if (!runs_.empty() && runs_.back().first + runs_.back().second == index)
    runs_.back().second += count;
  else
    runs_.emplace_back(index, count);
  planned_frames_ += count;
  ahead_.planned(files_.size(), runs_, planned_frames_);
}

void flac_plan_sink::end_file(const file_range& file) {
  flac_job job;
  job.first_frame = file.first_frame;
  job.frames = file.input_frames;
  if (!runs_.empty()) {
    job.frames = runs_.front().second;
    job.joined.assign(runs_.begin() + 1, runs_.end());
  }
  files_.push_back(job);
}

// Every file is named (a template's folders made) and checked only now
// that the whole input has been planned; then they are encoded at once.
void flac_plan_sink::end_run() {
  const flac_plan_settings& s = settings_;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const output_place place = s.shared.namer(numbers_[i], true);
    files_[i].shown = place.shown;
    files_[i].name = place.name;
    // A template's folder is opened again when its file is made.
    files_[i].folder = place.reopen ? nullptr : place.folder;
    files_[i].open_folder = place.reopen;
    check_output_name(*place.folder, place.name, place.shown, *s.batch.input, true);
  }
  const std::uint64_t real_tracks = files_.size() - (s.hidden_track_first ? 1 : 0);
  for (std::size_t i = 0; i < files_.size(); ++i)
    files_[i].tags = s.tags(numbers_[i], real_tracks);
  // The whole disc is known: its first and last tracks too.
  std::vector<std::uint64_t> frames;
  for (const flac_job& job : files_) {
    frames.push_back(job.frames);
    for (const auto& joined : job.joined) frames.back() += joined.second;
  }
  const std::vector<track_place> places = places_of_tracks(numbers_, frames);
  for (std::size_t i = 0; i < files_.size(); ++i) files_[i].place = places[i];
  flac_batch batch = s.batch;
  if (s.on_encoded != nullptr)
    batch.waiting = [this](std::uint64_t encoded, std::size_t i) {
      tell_file(settings_.shared.lines, files_[i].shown);
      settings_.on_encoded(encoded);
    };
  const auto completed = [this](std::size_t i) {
    announce_done(settings_.shared.lines, files_[i].shown, i == 0, true);
  };
  if (s.encode_files)
    s.encode_files(files_, batch, completed);
  else
    encode_flac_files(files_, batch, completed, ahead_.finish());
}
