#!/bin/sh
# Builds the fuzz targets with clang and runs each for SECONDS (default 25),
# starting from the committed seed corpus. New inputs the fuzzer finds go to
# a scratch folder, not into the checkout; a finding is copied to
# build-fuzz/findings and ends the script with a non-zero status.
#   tests/fuzz/run.sh [SECONDS]
set -eu
seconds=${1:-25}
source=$(cd "$(dirname "$0")/../.." && pwd)
build=$source/build-fuzz
cmake -S "$source" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DMUTECUT_FUZZ=ON \
  -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/findings"
status=0
for target in settings run cue image template; do
  mkdir "$work/$target"
  echo "fuzzing $target for $seconds s"
  if ! "$build/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len=24000 \
      -artifact_prefix="$work/findings/" "$work/$target" \
      "$source/tests/fuzz/corpus/$target" >"$work/$target.log" 2>&1; then
    tail -n 40 "$work/$target.log"
    status=1
  fi
  grep -E '^Done' "$work/$target.log" || true
done
if [ "$status" != 0 ]; then
  mkdir -p "$source/build-fuzz/findings"
  cp "$work/findings/"* "$source/build-fuzz/findings/" 2>/dev/null || true
  echo "fuzzer findings copied to build-fuzz/findings"
fi
exit $status
