#!/bin/sh
# Installs into a scratch prefix and checks what lands there, that the
# manual page renders without warnings, and that every message the program
# can print is in the page's DIAGNOSTICS, word for word.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
command -v groff >/dev/null || { echo "no groff"; exit 77; }

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

test -x "$prefix/bin/mutecut"
zcat "$prefix/share/man/man1/mutecut.1.gz" | cmp "$build/mutecut.1" -
cmp "$source/packaging/copyright" "$prefix/share/doc/mutecut/copyright"
"$prefix/bin/mutecut" 2>&1 | grep -q '^mutecut ver\. msc-7\.1$'

# One version everywhere: the program, the page and the README.
version=$("$prefix/bin/mutecut" --version | sed -n 's/^mutecut //p')
test -n "$version"
grep -q "^\.TH MUTECUT 1 [0-9-]* \"mutecut $version\"" "$build/mutecut.1"
grep -q "^## $version " "$source/NEWS.md" || { echo "NEWS.md has no $version"; exit 1; }
grep -q "mutecut $version" "$source/README.md" || { echo "README does not name $version"; exit 1; }

warnings=$(groff -man -ww -z "$build/mutecut.1" 2>&1)
if [ -n "$warnings" ]; then
  echo "groff warns:"; echo "$warnings"; exit 1
fi

# The DIAGNOSTICS section as plain text, all white space folded to blanks.
diagnostics=$(groff -man -Tascii -P-cbou "$build/mutecut.1" 2>/dev/null |
  sed -n '/^DIAGNOSTICS/,/^EXAMPLES/p' | tr -s ' \n\t' '   ')

# Every string literal of the program that ends a line is a message, or a
# line of one; the parts between its %s and %d are checked.
missing=0
for file in "$source"/app/*.cc "$source"/base/*.cc "$source"/input/*.cc "$source"/sheet/*.cc \
    "$source"/cut/*.cc "$source"/output/*.cc "$source"/flac/*.cc "$source"/encode/*.cc \
    "$source"/listing/*.cc "$source"/analysis/*.cc; do
  grep -o '"[^"]*\\n"' "$file" || true
done | sed 's/^"//; s/\\n"$//' | sed 's/%[-0-9]*[sd]/\n/g' |
  sed 's/^ *//; s/ *$//' | grep -v '^$' | sort -u > "$prefix/fragments"
while IFS= read -r fragment; do
  case "$diagnostics" in
    *"$fragment"*) ;;
    *) echo "not in DIAGNOSTICS: $fragment"; missing=1 ;;
  esac
done < "$prefix/fragments"
test "$(wc -l < "$prefix/fragments")" -gt 10
exit $missing
