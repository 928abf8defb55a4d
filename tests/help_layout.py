"""Reads mutecut --help on standard input and prints what is out of line:
option lines whose text does not start in the common column, and lines
wider than 80 columns (the usage lines above the options aside). Prints nothing when all is
right."""
import re
import sys

lines = sys.stdin.read().split("\n")
first = next(i for i, line in enumerate(lines) if line.startswith("  --"))
columns = {}
for line in lines[first:lines.index("", first)]:
    match = re.match(r"  (--[a-z0-9-]+(=[A-Z]+|\[=[a-z]+\]|\[=[A-Z]+\])?)?( {2,})(\S)", line)
    if match is None:
        print("not an option line:", repr(line))
    else:
        columns.setdefault(match.start(4), line)
if len(columns) != 1:
    print("text starts in several columns:", sorted(columns.items()))
# The usage block above the options names the program by the path it was
# started by, which may be of any length.
for line in lines[first:]:
    if len(line) > 80:
        print("wider than 80:", repr(line))
