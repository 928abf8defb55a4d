// The real run's listing: the files a kind of output makes, listed as the
// dry run lists them, each file's checksums taken by the analyses the
// kind feeds its real samples to. It is what --report writes once the
// last file is made, and what the checks of each track against a
// database and a ripper's log are made on.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "listing/listing_sink.h"
#include "output/file_sink.h"

// Each file's analyses, by its name as lines show it, as they finish (on
// whatever thread): the last `kinds` of the analyses the kind gives.
struct finished_analyses {
  std::mutex lock;
  std::map<std::string, file_analyses> by_name;
  std::size_t first = 0;  // the first of ours among the file's analyses
  std::vector<analysis_maker> makers;  // ours
};

// Adds the listing's analyses to `analyses`, the files' finished analyses
// going to `finished` as well as where they went.
void add_listed_analyses(analysis_settings& analyses, const listing_settings& listing,
                         const std::shared_ptr<finished_analyses>& finished);

class report_sink : public file_sink {
 public:
  report_sink(std::unique_ptr<file_sink> files, listing_settings listing,
              std::shared_ptr<finished_analyses> finished);
  frame_sink* begin_file(std::uint64_t number, bool first) override;
  void end_file(const file_range& file) override;
  void end_run() override;

  // Once every file is complete: the listing, and whether every track
  // checked proved good.
  finished_listing finish();

 private:
  std::unique_ptr<file_sink> files_;
  listing_settings listing_;
  std::shared_ptr<finished_analyses> finished_;
  std::uint64_t number_ = 0;
  std::vector<listing_row> rows_;
};
