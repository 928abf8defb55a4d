#include "flac/flac_job_state.h"

#include "base/cause.h"
#include "base/failure.h"

namespace flac_job_state {

// Lets go of piece `k` of the file for one of its two holders (the stitch
// and the sum); the window gains a place once both are done with it.
void release_piece(piece_plan& plan, progress& shared, file_state& file, std::size_t k) {
  {
    std::lock_guard<std::mutex> locked(file.sum_lock);
    if (file.early[k] || --file.holds[k] != 0) return;
  }
  std::lock_guard<std::mutex> locked(shared.lock);
  --plan.held;
  shared.changed.notify_all();
}

// Sums piece `k`'s audio into the file's MD5 and merges its analyses:
// the audio its encoder handed over, or for a piece encoded ahead, its
// audio read again.
void sum_piece(const flac_job& job, const flac_batch& batch, std::uint64_t piece_bytes,
               file_state& file, std::size_t k, const piece_audio* audio) {
  const std::uint64_t at = k * piece_bytes;
  if (audio != nullptr) {
    file.md5.add(audio->pcm.data(), audio->pcm.size());
    file.analyses.merge(audio->analyses);
    if (file.analysed_in_order) {
      const std::vector<unsigned char>& stored = audio->stored.empty() ? audio->pcm : audio->stored;
      analyse_in_order(file.analyses, stored.data(), at, stored.size(), file.input_bytes);
    }
    file.clipped += audio->clipped;
    return;
  }
  // Never a file's last piece: a whole piece of audio.
  std::vector<unsigned char> pcm(static_cast<std::size_t>(piece_bytes));
  set_output_subject(job.shown);
  read_audio(file.runs, batch, at, pcm.size(), pcm.data());
  // Else the frames hold other audio than the MD5 sums.
  if (fingerprint_of(pcm) != file.fingerprints[k]) fail_changed_input();
  file.analyses.merge(analyse_piece(file.analysis_kinds, pcm.data(), at, pcm.size(), file.input_bytes));
  analyse_in_order(file.analyses, pcm.data(), at, pcm.size(), file.input_bytes);
  // The frames were encoded from the audio de-emphasised, which the MD5 sums.
  file.clipped += deemphasise_read(file.runs, batch, job.deemphasis, at, pcm.data(), pcm.size(),
                                   file.input_bytes);
  file.md5.add(pcm.data(), pcm.size());
}

// Waits for piece `k`'s audio (none for a piece encoded ahead); under
// sum_lock.
std::shared_ptr<const piece_audio> audio_of(file_state& file, std::size_t k,
                                            std::unique_lock<std::mutex>& locked) {
  file.sum_changed.wait(locked, [&] { return file.early[k] || file.audio[k] != nullptr; });
  std::shared_ptr<const piece_audio> audio = std::move(file.audio[k]);
  return audio;
}

// Sums file `i` piece by piece, as its audio comes.
void sum_file(const std::vector<flac_job>& files, const flac_batch& batch, piece_plan& plan,
              progress& shared, std::size_t i) {
  file_state& file = *plan.files[i];
  for (std::size_t k = 0; k < file.pieces; ++k) {
    std::shared_ptr<const piece_audio> audio;
    {
      std::unique_lock<std::mutex> locked(file.sum_lock);
      audio = audio_of(file, k, locked);
    }
    sum_piece(files[i], batch, plan.piece_bytes, file, k, audio.get());
    audio.reset();
    release_piece(plan, shared, file, k);
  }
  std::lock_guard<std::mutex> locked(file.sum_lock);
  file.summed_all = true;
  file.sum_changed.notify_all();
}

// Starts the thread that sums file `i`, unless it is decided; under the
// file's lock.
void start_summer(const std::vector<flac_job>& files, const flac_batch& batch, piece_plan& plan,
                  progress& shared, std::size_t i) {
  file_state& file = *plan.files[i];
  if (file.summer_decided) return;
  file.summer_decided = true;
  file.summed_apart = plan.summers->run([&files, &batch, &plan, &shared, i] {
    sum_file(files, batch, plan, shared, i);
  });
}

}  // namespace flac_job_state
