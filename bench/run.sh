#!/bin/sh
# Builds mutecut and the benchmark helpers in Release mode and compares
# mutecut with cat, a bare 20,480-byte copy loop and sox on a generated
# album. The album (about 510 MB) and a larger one for the memory figure are
# made under WORK_DIR (default build-bench/work), outside the repository.
#   bench/run.sh [ROUNDS] [WORK_DIR] [ROWS]   (only those rows: images, blocks, pieces, replaygain,
#                                             deemphasis, wavpack, accuraterip, opus, mp3, ...: see bench/compare.py)
#   bench/run.sh ROUNDS WORK_DIR against OTHER_MUTECUT   (each mode beside another build's)
set -eu
source=$(cd "$(dirname "$0")/.." && pwd)
build=$source/build-bench
cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j >/dev/null
python3 "$source/bench/compare.py" "$build" "${2:-$build/work}" "${1:-7}" ${3:-} ${4:-}
