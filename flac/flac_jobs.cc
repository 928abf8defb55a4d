#include "flac/flac_jobs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <cstdio>
#include <mutex>

#include "flac/flac_file.h"
#include "flac/flac_job_audio.h"
#include "flac/flac_job_state.h"
#include "flac/flac_retag.h"
#include "flac/flac_stitch.h"
#include "base/cause.h"
#include "base/cd_audio.h"
#include "base/failure.h"
#include "base/temporaries.h"
#include "base/workers.h"

using namespace flac_job_state;

namespace {

// Blocks of the input read at once, and of the output stream buffer: a
// FLAC run is never the plain command line, so its blocks are large.
constexpr std::size_t BLOCK_BYTES = LARGE_BLOCK_BYTES;

void open_file(const flac_job& job, const flac_batch& batch, file_state& file) {
  set_output_subject(job.shown);
  if (job.open_folder) file.folder = job.open_folder();
  const output_folder& folder =
      file.folder ? *file.folder : job.folder != nullptr ? *job.folder : *batch.folder;
  file.out = fdopen(
      create_temporary_output(folder, job.name, job.shown, *batch.input, file.temporary), "wb");
  file.buffer.resize(BLOCK_BYTES);
  if (file.out == nullptr ||
      std::setvbuf(file.out, file.buffer.data(), _IOFBF, BLOCK_BYTES) != 0 ||
      !start_stitch(file.stitch, file.out, batch.level, job.tags, file.bytes / 4, batch.layout))
    fail_write();
}

// Gives the closed file its final name, once an image's check has passed.
void name_file(const flac_job& job, const flac_batch& batch, file_state& file) {
  // A file from an image takes its name once the whole image is checked.
  if (batch.before_in_place) batch.before_in_place();
  set_output_subject(job.shown);
  put_output_in_place(file.temporary, job.name, job.shown, batch.no_clobber);
  file.folder.reset();
}

// The file's analyses finished, and the tags they write.
std::vector<analysis_tag> finished_tags(const flac_job& job, const flac_batch& batch,
                                        file_state& file) {
  if (file.analyses.empty()) return {};
  file.analyses.finish(job.place);
  if (batch.analyses.on_finished) batch.analyses.on_finished(job.shown, file.analyses);
  return file.analyses.tags();
}

// The file's STREAMINFO, seek table and tags written, and the file
// closed, once it is both stitched and summed; under its lock.
void close_file(const flac_job& job, const flac_batch& batch, file_state& file) {
  file.stitch.md5 = file.md5;
  set_output_subject(job.shown);
  if (!finish_stitch(file.stitch) ||
      !add_comments_in_padding(file.out, finished_tags(job, batch, file)) ||
      std::fclose(file.out) != 0)
    fail_write();
  // A run of many files holds none of a finished file's buffers.
  std::vector<char>().swap(file.buffer);
  file.stitch = flac_stitch();
}

// The closed file told, and named with every closed file after it, in
// order, once every earlier one has its name (unless the namer names
// them): a file whose pieces were done first never stands under its name
// before an earlier file, which the run may yet fail to complete. One
// thread names at a time; a file closed meanwhile is named by it.
void file_closed(const std::vector<flac_job>& files, const flac_batch& batch, piece_plan& plan,
                 progress& shared, std::size_t i) {
  std::unique_lock<std::mutex> locked(shared.lock);
  shared.closed[i] = true;
  shared.changed.notify_all();
  if (plan.namer) return;
  while (!shared.naming && shared.first_unnamed < files.size() &&
         shared.closed[shared.first_unnamed]) {
    const std::size_t next = shared.first_unnamed;
    shared.naming = true;
    locked.unlock();
    name_file(files[next], batch, *plan.files[next]);
    locked.lock();
    shared.naming = false;
    shared.done[next] = true;
    shared.first_unnamed = next + 1;
    shared.changed.notify_all();
  }
}

// Puts the file's pieces that are next into it, under its lock; true once
// the file is whole and closed. Without a thread of its own for the sums,
// each piece is summed here as it goes in; with one, the file's last
// piece waits here for its sum, so that a file is closed, as its frames
// are written, by the encoders alone (and no more files are open at
// once than they leave open).
bool stitch_ready(const std::vector<flac_job>& files, const flac_batch& batch, piece_plan& plan,
                  progress& shared, std::size_t i) {
  file_state& file = *plan.files[i];
  const flac_job& job = files[i];
  start_summer(files, batch, plan, shared, i);
  while (file.stitched < file.pieces && file.ready[file.stitched]) {
    if (file.out == nullptr) open_file(job, batch, file);
    const std::size_t k = file.stitched;
    set_output_subject(job.shown);
    if (!add_piece_frames(file.stitch, file.ready[k]->frames)) fail_write();
    file.ready[file.stitched++].reset();
    if (!file.summed_apart) {
      std::shared_ptr<const piece_audio> audio;
      {
        std::unique_lock<std::mutex> locked(file.sum_lock);
        audio = audio_of(file, k, locked);
      }
      sum_piece(job, batch, plan.piece_bytes, file, k, audio.get());
      release_piece(plan, shared, file, k);
    }
    release_piece(plan, shared, file, k);
  }
  if (file.stitched < file.pieces) return false;
  {
    std::unique_lock<std::mutex> locked(file.sum_lock);
    file.sum_changed.wait(locked, [&] { return file.summed_all || !file.summed_apart; });
  }
  close_file(job, batch, file);
  return true;
}

void encode_pieces(const std::vector<flac_job>& files, const flac_batch& batch,
                   piece_plan& plan, progress& shared) {
  for (;;) {
    std::size_t task;
    {
      std::unique_lock<std::mutex> locked(shared.lock);
      shared.changed.wait(locked, [&] {
        return plan.taken == plan.order.size() ||
               (plan.held < plan.window &&
                plan.order[plan.taken].first < shared.first_unnamed + plan.window);
      });
      if (plan.taken == plan.order.size()) return;
      task = plan.taken++;
      ++plan.held;
    }
    const auto [i, k] = plan.order[task];
    file_state& file = *plan.files[i];
    {
      // The file's sum begins with its first piece.
      std::lock_guard<std::mutex> locked(file.lock);
      start_summer(files, batch, plan, shared, i);
    }
    auto audio = std::make_shared<piece_audio>();
    const std::uint64_t at = k * plan.piece_bytes;
    audio->pcm.resize(static_cast<std::size_t>(std::min<std::uint64_t>(plan.piece_bytes, file.bytes - at)));
    read_audio(file.runs, batch, at, audio->pcm.size(), audio->pcm.data());
    audio->analyses = analyse_piece(file.analysis_kinds, audio->pcm.data(), at, audio->pcm.size(),
                                    file.input_bytes);
    if (file.analysed_in_order && files[i].deemphasis.on) audio->stored = audio->pcm;
    // The analyses take the audio as stored; the frames and the MD5 take
    // it de-emphasised.
    audio->clipped = deemphasise_read(file.runs, batch, files[i].deemphasis, at, audio->pcm.data(),
                                      audio->pcm.size(), file.input_bytes);
    {
      // Summed while it is encoded.
      std::lock_guard<std::mutex> locked(file.sum_lock);
      file.audio[k] = audio;
      file.sum_changed.notify_all();
    }
    set_output_subject(files[i].shown);
    auto piece = std::make_unique<encoded_piece>();
    // Every piece but a file's last holds the same whole blocks, so its
    // frames' numbers in the file are known here, off the stitch's path.
    if (!encode_piece(batch.level, audio->pcm.data(), audio->pcm.size(), piece->frames) ||
        !number_piece(piece->frames, k * std::uint64_t{flac_piece_blocks(batch.level)}))
      fail_write();
    shared.encoded.fetch_add(audio->pcm.size(), std::memory_order_relaxed);
    audio.reset();
    bool whole;
    {
      std::lock_guard<std::mutex> locked(file.lock);
      file.ready[k] = std::move(piece);
      whole = stitch_ready(files, batch, plan, shared, i);
    }
    if (whole) file_closed(files, batch, plan, shared, i);
  }
}

// Names the files in order as they are closed.
void name_files(const std::vector<flac_job>& files, const flac_batch& batch, piece_plan& plan,
                progress& shared) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    {
      std::unique_lock<std::mutex> locked(shared.lock);
      shared.changed.wait(locked, [&] { return shared.closed[i]; });
    }
    name_file(files[i], batch, *plan.files[i]);
    std::lock_guard<std::mutex> locked(shared.lock);
    shared.done[i] = true;
    shared.first_unnamed = i + 1;
    shared.changed.notify_all();
  }
}

// Cuts every file into pieces of whole blocks; gives how many there are.
std::size_t plan_pieces(const std::vector<flac_job>& files, const flac_batch& batch,
                        piece_plan& plan) {
  plan.piece_bytes = std::uint64_t{flac_piece_blocks(batch.level)} *
                     flac_block_samples(batch.level) * 4;
  std::size_t pieces = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto file = std::make_unique<file_state>();
    file->runs = runs_of(files[i], batch);
    file->bytes = bytes_of(file->runs);
    file->pieces = static_cast<std::size_t>(
        std::max<std::uint64_t>(1, (file->bytes + plan.piece_bytes - 1) / plan.piece_bytes));
    file->ready.resize(file->pieces);
    file->audio.resize(file->pieces);
    file->fingerprints.resize(file->pieces);
    file->early.resize(file->pieces);
    file->holds.assign(file->pieces, 2);
    file->input_bytes = file->bytes - std::uint64_t(batch.silence_frames) * FRAME_BYTES;
    file->analysis_kinds = make_analyses(batch.analyses.makers, files[i].place);
    for (const auto& analysis : file->analysis_kinds.each)
      file->analysed_in_order |= analysis->in_order();
    file->analyses = summed_in_pieces(file->analysis_kinds);
    pieces += file->pieces;
    plan.files.push_back(std::move(file));
  }
  return pieces;
}

// The order the encoders take the pieces in: `lanes` files at once, a
// piece of each in turn. A file's pieces are stitched one after another,
// and summed into its MD5 one after another on a thread of their own, so
// files stitched side by side keep up with many encoders where one file
// at a time would hold them all up. A file joins only within
// `window` files of the first one with pieces still to take, as no piece
// is taken that far past the first file not yet named.
void order_pieces(piece_plan& plan, std::size_t lanes) {
  struct lane {
    std::size_t file, next;
  };
  std::vector<lane> open;
  std::size_t joining = 0, lowest = 0;
  std::vector<std::size_t> left(plan.files.size());
  for (std::size_t i = 0; i < left.size(); ++i) left[i] = plan.files[i]->pieces;
  while (lowest < left.size()) {
    while (open.size() < lanes && joining < left.size() && joining < lowest + plan.window)
      open.push_back({joining++, 0});
    for (lane& each : open) {
      plan.order.emplace_back(each.file, each.next++);
      --left[each.file];
    }
    open.erase(std::remove_if(open.begin(), open.end(),
                              [&](const lane& each) { return left[each.file] == 0; }),
               open.end());
    while (lowest < left.size() && left[lowest] == 0) ++lowest;
  }
}

// Puts the pieces encoded ahead of the plan in their places, and leaves
// them out of the encoders' order.
void place_early(std::vector<early_piece> early, piece_plan& plan, progress& shared) {
  for (early_piece& each : early) {
    auto piece = std::make_unique<encoded_piece>();
    piece->frames = std::move(each.frames);
    file_state& file = *plan.files[each.file];
    file.ready[each.piece] = std::move(piece);
    file.early[each.piece] = true;
    file.fingerprints[each.piece] = each.fingerprint;
    shared.encoded += plan.piece_bytes;
  }
  plan.order.erase(std::remove_if(plan.order.begin(), plan.order.end(),
                                  [&](const std::pair<std::size_t, std::size_t>& task) {
                                    return plan.files[task.first]->ready[task.second] != nullptr;
                                  }),
                   plan.order.end());
}

}  // namespace

void encode_flac_files(const std::vector<flac_job>& files, const flac_batch& batch,
                       const std::function<void(std::size_t)>& completed,
                       std::vector<early_piece> early) {
  progress shared;
  shared.closed.assign(files.size(), false);
  shared.done.assign(files.size(), false);
  piece_plan plan;
  const std::size_t pieces = plan_pieces(files, batch, plan) - early.size();
  const std::size_t encoders = std::max<std::size_t>(
      1, std::min<std::size_t>(static_cast<std::size_t>(batch.jobs), pieces));
  plan.window = encoders + 2;
  order_pieces(plan, batch.in_input_order ? 1 : encoders);
  place_early(std::move(early), plan, shared);
  // An image's files wait for its check before they are named: a thread of
  // their own waits, so that no encoder (and no piece after the file)
  // waits with it. Unless the system refuses it one: the encoders then
  // name them.
  worker_group namer(*batch.workers);
  plan.summers = std::make_unique<worker_group>(*batch.workers);
  // A file whose first pieces were encoded ahead is summed from the start:
  // its audio is there to read, and else it would wait for the first
  // piece an encoder takes of it, late in the order.
  for (std::size_t i = 0; i < files.size(); ++i) {
    file_state& file = *plan.files[i];
    std::lock_guard<std::mutex> locked(file.lock);
    if (file.early[0]) start_summer(files, batch, plan, shared, i);
  }
  if (batch.before_in_place)
    plan.namer = namer.run([&] { name_files(files, batch, plan, shared); });
  // As many encoders as the system lets start (a limit on processes or on
  // memory may refuse some).
  worker_group encoders_running(*batch.workers);
  for (std::size_t i = 0; i < encoders; ++i)
    if (!encoders_running.run([&] { encode_pieces(files, batch, plan, shared); })) break;
  // When no encoder could start, this thread encodes every file itself,
  // then announces them: slower, but the run still does its work.
  if (encoders_running.started() == 0) encode_pieces(files, batch, plan, shared);
  for (std::size_t i = 0; i < files.size(); ++i) {
    {
      std::unique_lock<std::mutex> locked(shared.lock);
      const auto file_done = [&] { return shared.done[i]; };
      if (!batch.waiting) shared.changed.wait(locked, file_done);
      while (batch.waiting &&
             !shared.changed.wait_for(locked, std::chrono::milliseconds(100), file_done)) {
        locked.unlock();
        batch.waiting(shared.encoded.load(), i);
        locked.lock();
      }
    }
    if (batch.clipped && files[i].deemphasis.on) batch.clipped(i, plan.files[i]->clipped);
    completed(i);
  }
  encoders_running.wait();
  plan.summers->wait();
  namer.wait();
}
