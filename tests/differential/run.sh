#!/bin/sh
# Runs the same 1,400 or so command lines with two builds of mutecut and
# compares standard output, standard error, exit status and every file
# each leaves (name, size, sha256), to show that a change of the code's
# shape changes no behaviour:
#
#   tests/differential/run.sh OLD_BINARY NEW_BINARY
#
# Prints a line per command line that differs, with the differences, then
# "N passed, N failed"; exits 0 only when none differ. The inputs are made
# in a scratch folder by build/make_album (or $MAKE_ALBUM), sox, flac,
# metaflac and wavpack (and ffmpeg, when there is one, for an MP3 file);
# DIFF_LINES=-1 shows each difference whole, DIFF_KEEP=1 keeps the inputs.
set -eu
if [ $# -ne 2 ] || [ ! -x "$1" ] || [ ! -x "$2" ]; then
  echo "usage: $0 OLD_BINARY NEW_BINARY" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
make_album=${MAKE_ALBUM:-$here/../../build/make_album}
if [ ! -x "$make_album" ]; then
  echo "$0: no $make_album (build the project, or set MAKE_ALBUM)" >&2
  exit 2
fi
for tool in sox flac metaflac wavpack python3; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is needed" >&2; exit 2; }
done
scratch=$(mktemp -d)
if [ "${DIFF_KEEP:-}" = 1 ]; then
  echo "scratch folder kept: $scratch" >&2
else
  trap 'rm -rf "$scratch"' EXIT
fi
trap 'exit 130' INT TERM HUP
python3 "$here/differential.py" "$1" "$2" "$make_album" "$scratch"
