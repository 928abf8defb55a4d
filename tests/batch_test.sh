#!/bin/sh
# Runs the README's batch example on generated albums, one of which is
# refused: the other runs must complete, their names be told apart, and the
# refused input be recorded. Also shows why the wrap is needed: without it
# xargs stops the batch at a status of 255.
#   batch_test.sh MUTECUT_BINARY WORK_DIR
set -eu
binary=$1
work=$2
bin_dir=$(dirname "$binary")
PATH=$bin_dir:$PATH
export PATH
cd "$work"
mkdir albums
for n in 1 2 3 4 5; do
  "$bin_dir/make_album" "albums/disc $n.raw" "$n" 1 10 >/dev/null
done
# A mono WAVE file, which WAV mode refuses.
printf 'RIFF\044\000\000\000WAVEfmt \020\000\000\000\001\000\001\000\104\254\000\000\210\130\001\000\002\000\020\000data\000\000\000\000' \
  > "albums/mono.raw"

# The example, word for word.
mkdir -p out
printf '%s\0' albums/*.raw | xargs -0 -P 4 -n 1 sh -c '
  n=$(basename "$1" .raw)
  mutecut --dir="out/$n" "$1" trk WAV >"out/$n.names" 2>&1 || echo "$1" >>failed.txt
  exit 0' sh

test "$(cat failed.txt)" = "albums/mono.raw"
grep -qx "not CD audio (mono, 44100 Hz, 16-bit): albums/mono.raw" out/mono.names
for n in 1 2 3 4 5; do
  test "$(ls "out/disc $n" | wc -l)" = "$n"
  test "$(head -n 1 "out/disc $n.names")" = "out/disc $n/trk001.wav:"
done

# Unwrapped, a status of 255 makes xargs give up (status 124).
status=0
printf '%s\0' albums/mono.raw albums/*.raw | xargs -0 -n 1 sh -c \
  'mutecut --list "$1" t WAV >/dev/null 2>&1' sh || status=$?
test "$status" = 124
echo "batch example passed"
