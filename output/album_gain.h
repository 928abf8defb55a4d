// --replaygain's last step: the album's figures are known only once its
// last file is made, and then go into every file made, in place.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/loudness_analysis.h"
#include "output/output_kind.h"
#include "output/run_names.h"

// Opens each of the files `numbers` names again through its folder, never
// through a link and only as the file this run made, and gives it the
// album's `figures` by the kind's rewrite of its tags, in the room its
// padding left. A file that is gone, replaced, or cannot take them ends
// the run.
void add_album_gain(const output_kind& kind, const run_names& names,
                    const std::vector<std::uint64_t>& numbers, const replaygain_figures& figures);
