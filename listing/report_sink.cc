#include "listing/report_sink.h"

#include "analysis/checksum_analysis.h"
#include "analysis/loudness_analysis.h"
#include "analysis/offset_analysis.h"

namespace {

// A copy of the listing's analyses among `done`, from `from` on, and of
// the run's own loudness analysis, wherever it is.
file_analyses copy_of(const file_analyses& done, std::size_t from) {
  file_analyses copy;
  for (const auto& analysis : done.each)
    if (const auto* loudness = dynamic_cast<const loudness_analysis*>(analysis.get()))
      copy.each.push_back(loudness->copy_for_listing());
  for (std::size_t i = from; i < done.each.size(); ++i) {
    if (const auto* sums = dynamic_cast<const checksum_analysis*>(done.each[i].get()))
      copy.each.push_back(std::make_unique<checksum_analysis>(*sums));
    if (const auto* offset = dynamic_cast<const offset_analysis*>(done.each[i].get()))
      copy.each.push_back(std::make_unique<offset_analysis>(*offset));
  }
  return copy;
}

}  // namespace

void add_listed_analyses(analysis_settings& analyses, const listing_settings& listing,
                         const std::shared_ptr<finished_analyses>& finished) {
  finished->first = analyses.makers.size();
  finished->makers = listed_analyses(listing);
  for (const analysis_maker& make : finished->makers) analyses.makers.push_back(make);
  auto told = analyses.on_finished;
  analyses.on_finished = [finished, told](const std::string& shown, const file_analyses& done) {
    if (told) told(shown, done);
    file_analyses copy = copy_of(done, finished->first);
    const std::lock_guard<std::mutex> locked(finished->lock);
    finished->by_name[shown] = std::move(copy);
  };
}

report_sink::report_sink(std::unique_ptr<file_sink> files, listing_settings listing,
                         std::shared_ptr<finished_analyses> finished)
    : files_(std::move(files)), listing_(std::move(listing)), finished_(std::move(finished)) {}

frame_sink* report_sink::begin_file(std::uint64_t number, bool first) {
  number_ = number;
  return files_->begin_file(number, first);
}

void report_sink::end_file(const file_range& file) {
  files_->end_file(file);
  rows_.push_back(
      row_of_file(listing_, listing_.shared.namer(number_, false).shown, number_, file));
}

void report_sink::end_run() { files_->end_run(); }

finished_listing report_sink::finish() {
  std::vector<file_analyses> analyses;
  const std::lock_guard<std::mutex> locked(finished_->lock);
  for (const listing_row& row : rows_) {
    auto found = finished_->by_name.find(row.name);
    // A file whose kind gave its analyses no audio: the sums of nothing.
    analyses.push_back(found != finished_->by_name.end()
                           ? std::move(found->second)
                           : make_analyses(finished_->makers, track_place()));
  }
  return finish_listing(listing_, rows_, analyses);
}
