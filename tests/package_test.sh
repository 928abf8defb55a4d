#!/bin/sh
# Builds the Debian package from BUILD_DIR, checks it with lintian (any
# error fails), installs it, uses the installed tool, removes it, and checks
# that none of its files is left. Changes the system: run as root, as CI does.
#   package_test.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
if [ "$(id -u)" != 0 ]; then echo "package test needs root"; exit 77; fi

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/mutecut_*.deb)
version=$(dpkg-deb -f "$deb" Version)
echo "built $(basename "$deb")"

lintian --fail-on error --tag-display-limit 0 "$deb"
# The libraries the tool links come in as the package's dependencies
# (libopus through libopusenc's).
for library in libflac libdiscid libwavpack libopusenc; do
  dpkg-deb -f "$deb" Depends | tr ',' '\n' | grep -q "^ *$library[0-9]" ||
    { echo "no dependency on $library"; exit 1; }
done
# The MP3 encoder's library, which has no pkg-config file, as
# dpkg-shlibdeps found it.
dpkg-deb -f "$deb" Depends | grep -q libmp3lame0 || { echo "no dependency on libmp3lame0"; exit 1; }

dpkg -i "$deb" >/dev/null
test "$(/usr/bin/mutecut --version)" = "mutecut $version"
test "$(man -w mutecut)" = /usr/share/man/man1/mutecut.1.gz
zcat /usr/share/man/man1/mutecut.1.gz | grep -q "^\.TH MUTECUT 1 [0-9-]* \"mutecut $version\""
test -s /usr/share/doc/mutecut/copyright

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/make_album" "$work/album.raw" 3 1 10 >/dev/null
(cd "$work" && mutecut album.raw t WAV 2 >names)
test "$(cat "$work/names")" = "adding 2 frames of digital silence
t001.wav:
t002.wav:
t003.wav:"
test "$(wc -c < "$work/t002.wav")" = $((44 + (75 + 2) * 2352))

dpkg-deb -c "$deb" | awk '{print substr($6, 2)}' | grep -v '/$' > "$work/files"
dpkg -r mutecut >/dev/null
left=0
while read -r file; do
  if [ -e "$file" ]; then echo "left behind: $file"; left=1; fi
done < "$work/files"
dpkg -s mutecut >/dev/null 2>&1 && { echo "still registered"; left=1; }
test "$left" = 0
echo "package test passed: installed, used and removed $version"
