#!/bin/sh
# Follows one file through the driver's loop call by call: builds mutecut
# with every function's entry and exit traced (build-trace/), runs it on a
# 3-track album as raw files and as FLAC files from a FLAC image, and lists
# the calls from one source file into another for the second file
# (bench/moves.py), the FLAC encoders' at the end of the run beside it.
#   bench/moves.sh [WORK_DIR]   (default build-trace/work)
set -eu
source=$(cd "$(dirname "$0")/.." && pwd)
build=$source/build-trace
work=${1:-$build/work}
mkdir -p "$build" "$work"
cc -O1 -c "$source/bench/call_trace.c" -o "$build/call_trace.o"
cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=OFF \
  -DCMAKE_CXX_FLAGS="-gdwarf-4 -finstrument-functions -finstrument-functions-exclude-file-list=/usr/include,/usr/lib -fno-pie" \
  -DCMAKE_EXE_LINKER_FLAGS="-no-pie $build/call_trace.o -lpthread" >/dev/null
cmake --build "$build" -j4 --target mutecut make_album >/dev/null
cd "$work"
rm -rf raw flac
mkdir raw flac
"$build/make_album" album.raw 3 2 75
flac -s -f -5 --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 \
  --sample-rate=44100 album.raw -o album.flac
(cd raw && TRACE_OUT=../raw.trace "$build/mutecut" ../album.raw t >/dev/null)
(cd flac && TRACE_OUT=../flac.trace "$build/mutecut" --flac ../album.flac t >/dev/null)
moves="python3 $source/bench/moves.py $build/mutecut"
echo "mutecut album.raw t: the second file"
$moves raw.trace make_file 2
echo
echo "mutecut --flac album.flac t: the second file planned"
$moves flac.trace make_file 2
echo
echo "... and the files encoded at the end of the run"
$moves flac.trace end_run 1 all
