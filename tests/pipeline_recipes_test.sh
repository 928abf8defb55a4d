#!/bin/sh
# Runs the README's pipeline recipes on generated albums that end in
# digital silence, as many real ones do: FLAC files made by xargs as each
# WAV file completes, a while-read loop, and GNU parallel over many albums,
# resumed after more albums arrive.
#   pipeline_recipes_test.sh MUTECUT_BINARY WORK_DIR
set -eu
binary=$1
work=$2
command -v flac >/dev/null && command -v parallel >/dev/null || { echo "no flac or parallel"; exit 77; }
bin_dir=$(dirname "$binary")
PATH=$bin_dir:$PATH
export PATH
cd "$work"
# An album of N tracks, and 20 frames of digital silence at its end.
album() {
  make_album "$1" "$2" 1 10 >/dev/null
  head -c 47040 /dev/zero >> "$1"
}
album album.raw 4
mutecut album.raw ref WAV >/dev/null
cp album.raw album.wav  # raw CD audio reads as audio in WAV mode too

# 1. Each WAV file encoded as soon as it is complete, four encoders at once.
mutecut --print-done --null --min-track=1 album.wav t WAV | xargs -0 -n 1 -P 4 flac -s
for n in 1 2 3 4; do
  flac -s -t "t00$n.flac"
  flac -s -d -c --force-raw-format --endian=little --sign=signed "t00$n.flac" > decoded
  tail -c +45 "ref00$n.wav" | cmp - decoded
done
test "$(ls t*.wav | wc -l)" = 4
rm -f t00*.wav t00*.flac decoded

# 2. A while-read loop: each line is a whole file, and only file names come.
mutecut --print-done --atomic --min-track=1 album.wav t WAV 2 | while IFS= read -r f; do
  flac -s "$f" && rm "$f"
done
test "$(ls t*.flac | wc -l)" = 4
test -z "$(ls t*.wav 2>/dev/null)"
for n in 1 2 3 4; do flac -s -t "t00$n.flac"; done

# 3. GNU parallel over many albums, with a job log; --resume runs only the
# albums that are not in the log yet (after a crash, or when more arrive).
mkdir albums
for n in 1 2 3; do album "albums/disc$n.raw" "$n"; done
mkdir -p out
parallel --joblog split.log --resume \
  'mutecut --atomic --min-track=1 --dir=out/{/.} {} trk WAV > out/{/.}.names' ::: albums/*.raw
for n in 4 5; do album "albums/disc$n.raw" "$n"; done
parallel --joblog split.log --resume \
  'mutecut --atomic --min-track=1 --dir=out/{/.} {} trk WAV > out/{/.}.names' ::: albums/*.raw
# Every album once in the log, each with status 0, and all its tracks.
test "$(tail -n +2 split.log | wc -l)" = 5
test "$(tail -n +2 split.log | awk -F'\t' '$7 != 0' | wc -l)" = 0
for n in 1 2 3 4 5; do
  test "$(ls "out/disc$n" | wc -l)" = "$n"
  test "$(wc -l < "out/disc$n.names")" = "$n"
done
# 4. FLAC mode's batch recipe.
rm -rf albums && mkdir albums
for n in 1 2; do album "albums/disc$n.raw" "$n"; cp "albums/disc$n.raw" "albums/disc$n.wav"; done
mkdir -p flac
printf '%s\0' albums/*.wav | xargs -0 -n 1 sh -c '
  n=$(basename "$1" .wav)
  mutecut --flac --dir="flac/$n" "$1" trk >"flac/$n.names" 2>&1 || echo "$1" >>failed.txt
  exit 0' sh
test ! -e failed.txt
for n in 1 2; do
  test "$(ls "flac/disc$n" | wc -l)" = "$n"
  flac -s -t flac/disc$n/*.flac
done
echo "pipeline recipes passed"
