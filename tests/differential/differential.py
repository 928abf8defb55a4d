#!/usr/bin/env python3
"""Runs several hundred command lines with two builds of mutecut and
compares everything each leaves: standard output, standard error, exit
status and the whole tree of files (name, size, sha256).

    differential.py OLD NEW MAKE_ALBUM SCRATCH

Called by run.sh, which makes and removes SCRATCH. Both builds are run as
"mutecut" (argv[0]), each in a fresh folder of its own holding the same
copies of the inputs, so that every message that names a file or the
program agrees.
"""
import concurrent.futures
import difflib
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

FRAME = 2352
RUN_TIMEOUT = 120


def sh(*args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, **kw)


# ---------------------------------------------------------------- inputs

def album_sheet(file_line, data_track=False, tags=True):
    """Four tracks of 150 frames, 10 frames apart (make_album 4 2 10): a
    hidden track before track 1's INDEX 01, pregaps, FLAGS PRE."""
    lines = []
    if tags:
        lines += ['REM GENRE "Chamber Pop"', "REM DATE 2024",
                  "REM DISCNUMBER 1", 'REM COMMENT "made by a script"',
                  "CATALOG 0123456789012", 'PERFORMER "Zoë Quartet"',
                  'TITLE "Signals – Live"']
    lines += [file_line,
              "  TRACK 01 AUDIO", '    TITLE "Opening"',
              "    INDEX 00 00:00:00", "    INDEX 01 00:01:00",
              "  TRACK 02 AUDIO", '    TITLE "Café"',
              '    PERFORMER "Zoë & Friends"', "    FLAGS DCP PRE",
              "    ISRC GBAYE0000001",
              "    INDEX 00 00:02:00", "    INDEX 01 00:02:10",
              "  TRACK 03 AUDIO", '    TITLE "Dreißig"',
              "    REM REPLAYGAIN_TRACK_GAIN -3.21 dB",
              "    INDEX 01 00:04:20",
              "  TRACK 04 AUDIO", '    TITLE "Close"',
              "    INDEX 00 00:06:30", "    INDEX 01 00:06:40"]
    if data_track:
        lines += ["  TRACK 05 MODE1/2352", "    INDEX 01 00:07:50"]
    return "\r\n".join(lines) + "\r\n"


def png_bytes():
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + b"\xff\x00\x00" * 4 for _ in range(4))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def damaged_flacs(flac, j):
    """FLAC images with a frame lost, a frame repeated, a wrong MD5, fewer
    samples stated than held, and a damaged STREAMINFO."""
    first = flac.index(b"\xff\xf8", 42)
    header = flac[first: first + 4]
    frames = [first]
    at = first + 1
    while True:
        at = flac.find(header[:3], at)
        if at < 0:
            break
        frames.append(at)
        at += 1
    middle = len(frames) // 2
    a, b = frames[middle], frames[middle + 1]
    open(j("lost.flac"), "wb").write(bytes(flac[:a] + flac[b:]))
    open(j("repeat.flac"), "wb").write(bytes(flac[:b] + flac[a:b] + flac[b:]))
    md5 = bytearray(flac)
    md5[30] ^= 1
    open(j("md5.flac"), "wb").write(bytes(md5))
    fewer = bytearray(flac)
    total = int.from_bytes(fewer[21:26], "big") & 0xFFFFFFFFF
    value = (int.from_bytes(fewer[21:26], "big") & ~0xFFFFFFFFF) | (total - 4096)
    fewer[21:26] = value.to_bytes(5, "big")
    open(j("fewer.flac"), "wb").write(bytes(fewer))
    info = bytearray(flac)
    info[8:10] = b"\xff\xff"  # minimum block size past the maximum
    open(j("badinfo.flac"), "wb").write(bytes(info))


def make_inputs(make_album, d):
    os.makedirs(d)
    j = lambda *p: os.path.join(d, *p)
    sh(make_album, j("album.raw"), "4", "2", "10")
    sh(make_album, j("dither.raw"), "3", "1", "80", "2")
    sh(make_album, j("short.raw"), "6", "20f", "3")
    sh(make_album, j("noise.raw"), "3", "40f", "2", "0", "3")
    album = open(j("album.raw"), "rb").read()
    # Leading and trailing silence and half a frame left over.
    open(j("tail.raw"), "wb").write(bytes(FRAME * 5) + album +
                                    bytes(FRAME * 7) + b"\1" * 1000)
    swapped = bytearray(album)
    swapped[0::2], swapped[1::2] = album[1::2], album[0::2]
    open(j("big.raw"), "wb").write(bytes(swapped))
    open(j("silent.raw"), "wb").write(bytes(FRAME * 40))
    open(j("empty.raw"), "wb").write(b"")
    open(j("trk.001"), "wb").write(album)  # an input at an output's name
    raw_args = ["-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "2"]
    sh("sox", *raw_args, j("album.raw"), j("album.wav"))
    sh("sox", *raw_args, j("tail.raw"), j("tail.wav"))
    sh("flac", "-s", "-f", j("album.wav"), "-o", j("album.flac"))
    flac = bytearray(open(j("album.flac"), "rb").read())
    nomd5 = bytearray(flac)
    nomd5[26:42] = bytes(16)  # STREAMINFO's MD5: unknown
    open(j("nomd5.flac"), "wb").write(bytes(nomd5))
    flipped = bytearray(flac)
    flipped[len(flac) // 2] ^= 0x20
    open(j("flip.flac"), "wb").write(bytes(flipped))
    open(j("cut.flac"), "wb").write(bytes(flac[: len(flac) * 3 // 5]))
    # A FLAC image with its CUESHEET block and tags.
    open(j("plain.cue"), "w", encoding="utf-8").write(
        album_sheet('FILE "album.wav" WAVE', tags=False))
    shutil.copyfile(j("album.flac"), j("cue.flac"))
    sh("metaflac", "--import-cuesheet-from=" + j("plain.cue"),
       "--set-tag=ARTIST=Zoë Quartet", "--set-tag=ALBUM=Signals",
       "--set-tag=DATE=2024", "--set-tag=GENRE=Pop", j("cue.flac"))
    sh("wavpack", "-q", "-y", j("album.wav"), "-o", j("album.wv"))
    sh("wavpack", "-q", "-y", "-w", "cuesheet=@" + j("plain.cue"),
       j("album.wav"), "-o", j("cue.wv"))
    wv = bytearray(open(j("album.wv"), "rb").read())
    flipped = bytearray(wv)
    flipped[len(wv) // 2] ^= 0x20
    open(j("flip.wv"), "wb").write(bytes(flipped))
    open(j("cut.wv"), "wb").write(bytes(wv[: len(wv) * 3 // 5]))
    # Sheets.
    open(j("album.cue"), "w", encoding="utf-8").write(
        album_sheet('FILE "album.wav" WAVE'))
    open(j("data.cue"), "w", encoding="utf-8").write(
        album_sheet('FILE "album.raw" BINARY', data_track=True))
    open(j("raw.cue"), "w", encoding="utf-8").write(
        album_sheet('FILE "album.raw" BINARY'))
    open(j("flacname.cue"), "w", encoding="utf-8").write(
        album_sheet('FILE "album.flac" WAVE'))
    open(j("motorola.cue"), "w", encoding="utf-8").write(
        album_sheet('FILE "big.raw" MOTOROLA'))
    open(j("utf16.cue"), "wb").write(
        album_sheet('FILE "album.wav" WAVE').encode("utf-16"))
    open(j("cp1252.cue"), "wb").write(
        album_sheet('FILE "album.wav" WAVE').replace("–", "-").encode("cp1252"))
    open(j("bad.cue"), "w").write('FILE "album.wav" WAVE\n  TRACK 01 AUDIO\n'
                                  "    INDEX 01 00:00:00\n  TRACK 03 AUDIO\n"
                                  "    INDEX 01 00:01:00\n")
    open(j("twofile.cue"), "w").write(
        'FILE "album.wav" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n'
        'FILE "album.wav" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n')
    # A timeline: one file per track (WAVE, and FLAC under .wav names).
    starts = [0, 160, 320, 480, 630]
    for folder, kind in (("tl", "wav"), ("tlf", "flac")):
        os.makedirs(j(folder))
        sheet = ['PERFORMER "Timeline"', 'TITLE "Per Track"']
        for n in range(4):
            name = "%02d.wav" % (n + 1)
            piece = album[starts[n] * FRAME: starts[n + 1] * FRAME]
            open(j(folder, "p.raw"), "wb").write(piece)
            target = j(folder, name if kind == "wav" else "%02d.flac" % (n + 1))
            if kind == "wav":
                sh("sox", *raw_args, j(folder, "p.raw"), target)
            else:
                sh("flac", "-s", "-f", "--force-raw-format", "--endian=little",
                   "--sign=signed", "--channels=2", "--bps=16",
                   "--sample-rate=44100", j(folder, "p.raw"), "-o", target)
            os.remove(j(folder, "p.raw"))
            sheet += ['FILE "%s" WAVE' % name, "  TRACK %02d AUDIO" % (n + 1),
                      '    TITLE "Part %d"' % (n + 1), "    INDEX 01 00:00:00"]
        open(j(folder, "tl.cue"), "w").write("\n".join(sheet) + "\n")
    damaged_flacs(flac, j)
    # A sheet held twice: the CUESHEET block and a CUESHEET tag.
    shutil.copyfile(j("cue.flac"), j("twice.flac"))
    sh("metaflac", "--set-tag=CUESHEET=" + album_sheet('FILE "x.wav" WAVE'),
       j("twice.flac"))
    # Hybrid WavPack beside its correction file, and with that file cut off.
    sh("wavpack", "-q", "-y", "-b3", "-c", j("album.wav"), "-o", j("hyb.wv"))
    shutil.copyfile(j("hyb.wv"), j("hybcut.wv"))
    wvc = open(j("hyb.wvc"), "rb").read()
    open(j("hybcut.wvc"), "wb").write(wvc[: len(wvc) // 2])
    # Cue sheets that are inputs, and text before audio.
    open(j("bom.cue"), "wb").write(b"\xef\xbb\xbf" + album_sheet(
        'FILE "album.wav" WAVE').encode())
    open(j("textaudio.raw"), "wb").write(b'FILE "x" BINARY\r\n' + album)
    shutil.copyfile(j("album.flac"), j("trk001.flac"))
    if shutil.which("ffmpeg"):
        sh("ffmpeg", "-v", "quiet", "-f", "s16le", "-ar", "44100", "-ac", "2",
           "-i", j("album.raw"), "-write_xing", "0", "-id3v2_version", "0",
           j("real.mp3"))
    open(j("odd name's.mp3"), "wb").write((b"\xff\xfb\x90\x64" + bytes(413)) * 30)
    open(j("cover.png"), "wb").write(png_bytes())
    open(j("notaudio.txt"), "w").write("this is not audio\n" * 200)
    open(j("fake.mp3"), "wb").write((b"\xff\xfb\x90\x64" + bytes(413)) * 30)
    open(j("id3.mp3"), "wb").write(b"ID3\x04\0\0\0\0\0\0" + bytes(100))
    open(j("ogg.ogg"), "wb").write(b"OggS" + bytes(4000))


# What a sheet names, copied beside it for the runs that read it.
SHEET_FILES = {"album.cue": ["album.wav"], "data.cue": ["album.raw"],
               "raw.cue": ["album.raw"], "flacname.cue": ["album.flac"],
               "utf16.cue": ["album.wav"], "cp1252.cue": ["album.wav"],
               "plain.cue": ["album.wav"], "bad.cue": ["album.wav"],
               "twofile.cue": ["album.wav"], "bom.cue": ["album.wav"],
               "motorola.cue": ["big.raw"],
               "hyb.wv": ["hyb.wvc"], "hybcut.wv": ["hybcut.wvc"]}


# ---------------------------------------------------------------- cases

def cases():
    """(args, stdin, setup) triples: stdin is None (closed), "null" or the
    input file piped in; setup is a list of (name, bytes) made first."""
    out = []

    def add(args, stdin=None, setup=()):
        out.append((list(args), stdin, list(setup)))

    silence_inputs = ["album.raw", "album.wav", "album.flac", "nomd5.flac",
                      "cue.flac", "album.wv", "cue.wv", "tail.raw", "tail.wav",
                      "short.raw", "big.raw", "silent.raw", "empty.raw",
                      "flip.flac", "cut.flac", "flip.wv", "cut.wv", "album.cue",
                      "notaudio.txt", "fake.mp3", "id3.mp3", "ogg.ogg",
                      "missing.raw", "lost.flac", "repeat.flac", "md5.flac",
                      "fewer.flac", "badinfo.flac", "twice.flac", "hyb.wv",
                      "hybcut.wv", "bom.cue", "textaudio.raw", "real.mp3",
                      "odd name's.mp3"]
    plain_forms = [[], ["WAV"], ["WAV", "2"], ["3", "w"], ["0"], ["--flac"]]
    for name in silence_inputs:
        for form in plain_forms:
            add(["in/" + name, "trk"] + form)
    # The legacy line's odd corners.
    for args in ([], ["in/album.raw"], ["in/album.raw", "trk", "-1"],
                 ["in/album.raw", "trk", "32767"], ["in/album.raw", "trk", "32768"],
                 ["in/album.raw", "trk", "WAV", "2", "extra"],
                 ["in/album.raw", "sub/trk", "WAV"], ["in/album.raw", "trk", "Wobble"],
                 ["in/trk.001", "trk"], ["in/album.raw", "in/album.raw"],
                 ["--", "in/album.raw", "trk"],
                 ["in/album.wav", "in/album", "WAV"]):
        add(args)
    add(["--", "--odd", "trk", "WAV"], setup=[("--odd", b"\1\2" * FRAME * 3)])
    # Every pair of options from one list, on one input.
    singles = ["--min-gap=3", "--threshold=2", "--gaps=append", "--gaps=prepend",
               "--min-track=60", "--dir=out", "--list", "--checksums", "--json",
               "--cue=out.cue", "--from-cue=in/raw.cue", "--embedded-cue",
               "--byte-order=big", "--print-done", "--null", "--atomic",
               "--no-clobber", "--flac", "--template", "--flac-level=0",
               "--flac-padding=0", "--picture=in/cover.png", "--jobs=3",
               "--no-progress"]
    for i, first in enumerate(singles):
        for second in singles[i + 1:]:
            add([first, second, "in/album.raw", "trk"])
    # FLAC levels, jobs, padding, pictures.
    for name in ["album.raw", "album.wav", "album.flac", "album.wv", "short.raw",
                 "tail.raw"]:
        for level in ["0", "5", "8"]:
            for jobs in ["1", "3"]:
                add(["--flac", "--flac-level=" + level, "--jobs=" + jobs,
                     "in/" + name, "trk"])
    for extra in (["--flac-padding=0"], ["--flac-padding", "100"],
                  ["--flac-padding=16777212"], ["--picture=in/cover.png"],
                  ["--picture=in/notaudio.txt"], ["--picture=in/missing.png"],
                  ["--atomic"], ["--atomic", "--jobs=3"], ["--min-track=60"],
                  ["--gaps=append"], ["--gaps=prepend", "--jobs=1"],
                  ["--byte-order=big"], ["--dir=out"], ["--no-progress"]):
        add(["--flac"] + extra + ["in/album.raw", "trk"])
    add(["--flac", "--byte-order=big", "in/big.raw", "trk"])
    # Silence controls.
    controls = [[], ["--min-gap=3"], ["--min-gap=1s"], ["--threshold=2", "--min-gap=40"],
                ["--threshold=32767"], ["--min-track=60"], ["--min-track=1s"]]
    for name in ["album.raw", "dither.raw", "short.raw", "tail.raw", "noise.raw"]:
        for gaps in ["drop", "append", "prepend"]:
            for control in controls:
                for form in ([], ["WAV", "1"]):
                    add(["--gaps=" + gaps] + control + ["in/" + name, "trk"] + form)
    add(["--byte-order=big", "in/big.raw", "trk", "WAV"])
    add(["--byte-order=big", "in/album.wav", "trk", "WAV"])
    # Dry runs, checksums, JSON, cue sheets written.
    for name in ["album.raw", "album.wav", "album.flac", "cue.flac", "tail.raw",
                 "flip.flac"]:
        for listing in (["--list"], ["--list", "--checksums"], ["--list", "--json"],
                        ["--list", "--checksums", "--json"],
                        ["--list", "--cue=out.cue"], ["--cue=out.cue"]):
            for form in ([], ["WAV"], ["--flac"]):
                add(listing + ["in/" + name, "trk"] + form)
    # Cutting at a sheet.
    pairs = [("album.cue", "album.wav"), ("album.cue", "album.flac"),
             ("album.cue", "album.raw"), ("data.cue", "album.raw"),
             ("utf16.cue", "album.wav"), ("cp1252.cue", "album.wav"),
             ("raw.cue", "album.raw"), ("raw.cue", "album.wav"),
             ("bad.cue", "album.wav"), ("twofile.cue", "album.wav"),
             ("missing.cue", "album.wav")]
    for sheet, image in pairs:
        for gaps in ([], ["--gaps=drop"], ["--gaps=prepend"]):
            for form in ([], ["WAV"], ["--flac"]):
                add(["--from-cue=in/" + sheet] + gaps + ["in/" + image, "trk"] + form)
    for extra in (["--jobs=1"], ["--jobs=3", "--flac-level=8"], ["--flac-padding=0"],
                  ["--picture=in/cover.png"], ["--atomic"], ["--print-done"],
                  ["--dir=out", "--cue=out.cue"], ["--min-track=100"]):
        add(["--from-cue=in/album.cue", "--flac"] + extra + ["in/album.wav", "trk"])
        add(["--from-cue=in/tl/tl.cue", "--flac"] + extra + ["trk"])
    for sheet, image, extra in (("motorola.cue", "big.raw", []),
                                ("motorola.cue", "album.raw", ["--byte-order=little"]),
                                ("raw.cue", "big.raw", ["--byte-order=big"]),
                                ("motorola.cue", "album.wav", [])):
        for form in ([], ["WAV"], ["--flac"]):
            add(["--from-cue=in/" + sheet] + extra + ["in/" + image, "trk"] + form)
    for sheet in ["album.cue", "data.cue", "utf16.cue"]:
        add(["--from-cue=in/" + sheet, "--list", "--checksums", "--json",
             "in/album.wav", "t"])
        add(["--from-cue=in/" + sheet, "--cue=out.cue", "in/album.wav", "t", "WAV"])
    for bad in (["--min-gap=3"], ["--threshold=2"], ["--embedded-cue"]):
        add(["--from-cue=in/album.cue"] + bad + ["in/album.wav", "trk"])
    add(["--from-cue=in/album.cue", "--cue=in/album.cue", "in/album.wav", "trk"])
    add(["--from-cue=in/album.cue", "in/album.cue", "trk"])
    add(["--from-cue=in/album.cue", "in/album.wav", "in/album", "WAV"])
    # Sheets that name their audio, and timelines.
    for sheet in ["album.cue", "flacname.cue", "data.cue", "tl/tl.cue", "tlf/tl.cue"]:
        for gaps in ([], ["--gaps=prepend"]):
            for form in (["trk"], ["trk", "WAV"], ["--flac", "trk"],
                         ["--list", "--checksums", "--json", "t"]):
                add(["--from-cue=in/" + sheet] + gaps + form)
    for args in (["--from-cue=in/album.cue", "WAV"], ["--from-cue=in/album.cue", "2"],
                 ["--from-cue=in/album.cue"], ["--from-cue=in/album.cue", "-"],
                 ["--from-cue=in/album.cue", "in/album.wav"],
                 ["--from-cue=in/album.cue", "trk", "WAV", "2"],
                 ["--from-cue=in/tl/tl.cue", "--cue=out.cue", "trk", "WAV"],
                 ["--from-cue=in/tl/tl.cue", "in/tl/01"]):
        add(args)
    # The sheet inside the image.
    for image in ["cue.flac", "cue.wv", "album.flac", "album.wv", "flip.flac",
                  "album.raw"]:
        for form in (["trk"], ["trk", "WAV"], ["--flac", "trk"],
                     ["--list", "--checksums", "t"], ["--gaps=drop", "trk", "WAV"]):
            add(["--embedded-cue", "in/" + image] + form)
    # Templates.
    templates = ["%n - %t", "%A/%a/%n %t", "%p-%y-%g-%d-%%", "x/%n", "%t", "%q"]
    for template in templates:
        for form in ([], ["WAV"], ["--flac"]):
            add(["--template", "--from-cue=in/album.cue", "in/album.wav",
                 template] + form)
    add(["--template", "--embedded-cue", "--flac", "in/cue.flac", "%a/%n %t"])
    for template in ["%p/%a/%n %t", "%n%n"]:
        for form in ([], ["WAV"], ["--flac"], ["--list"]):
            add(["--template", "--from-cue=in/tl/tl.cue", template] + form)
    add(["--template", "in/album.raw", "%n", "WAV"])
    add(["--template", "--dir=out", "--from-cue=in/album.cue", "in/album.wav", "%n"])
    # Folders, names, atomic, no-clobber, print-done.
    for folder in (["--dir=out"], ["--dir", "out/a/b"], ["--dir=in"]):
        for form in (["in/album.raw", "trk"], ["in/album.wav", "trk", "WAV"],
                     ["in/album.raw", "x/trk"], ["--flac", "in/album.wav", "trk"]):
            add(folder + form)
    old_output = [("trk.007", b"old"), ("trk.001", b"older run")]
    for extra in ([], ["WAV"], ["--flac"]):
        add(["--no-clobber", "in/album.raw", "trk"] + extra, setup=old_output)
        add(["--no-clobber", "in/album.raw", "trk"] + extra)
        add(["--no-clobber", "--list", "in/album.raw", "trk"] + extra,
            setup=old_output)
        add(["--atomic", "in/album.raw", "trk"] + extra, setup=old_output)
        add(["in/album.raw", "trk"] + extra, setup=old_output)
        add(["--atomic", "in/flip.flac", "trk"] + extra)
        add(["--atomic", "in/cut.wv", "trk"] + extra)
        add(["--gaps=drop", "in/flip.flac", "trk"] + extra)
        for done in (["--print-done"], ["--print-done", "--null"],
                     ["--print-done", "--atomic"], ["--print-done", "--list"],
                     ["--null"]):
            add(done + ["in/album.raw", "trk"] + extra)
    add(["--no-clobber", "--from-cue=in/album.cue", "in/album.wav", "trk"],
        setup=[("trk.000", b"hidden")])
    # Reads told from writes, and folders at output names.
    for args in (["--gaps=drop", "in/trk.001", "trk"], ["--atomic", "in/trk.001", "trk"],
                 ["--flac", "in/trk001.flac", "in/trk"], ["in/trk001.flac", "in/trk", "--flac"],
                 ["--template", "--from-cue=in/tl/tl.cue", "in/tl/%n", "WAV"],
                 ["--template", "--from-cue=in/album.cue", "in/album.wav", "in/album"],
                 ["--dir=in", "--gaps=append", "in/trk.001", "trk"],
                 ["--embedded-cue", "--cue=out.cue", "in/cue.flac", "t"],
                 ["--embedded-cue", "--cue=out.cue", "in/twice.flac", "t", "WAV"],
                 ["--embedded-cue", "--flac", "in/twice.flac", "t"],
                 ["--from-cue=in/flacname.cue", "--cue=out.cue", "t"],
                 ["--from-cue=in/bom.cue", "in/album.wav", "t", "WAV"],
                 ["--cue=out.cue", "--list", "in/hyb.wv", "t"]):
        add(args)
    links = [[("trk.002", "ln:in/album.raw")], [("out/trk.003", "ln:in/album.raw")],
             [("trk.002", "sym:in/album.raw")], [("trk002.wav", "ln:in/album.raw")],
             [("trk002.flac", "ln:in/album.raw")]]
    for setup in links:
        for extra in ([], ["--gaps=drop"], ["--dir=out"], ["WAV"], ["--flac"], ["--list"]):
            add(extra + ["in/album.raw", "trk"], setup=setup)
    for setup, args in (
            ([("trk002.flac", "@cover.png")], ["--picture=trk002.flac"]),
            ([("trk002.flac", "@cover.png"), ("c.png", "sym:trk002.flac")],
             ["--picture=c.png"]),
            ([("trk002.flac", "@cover.png"), ("c.png", "sym:trk002.flac")],
             ["--picture=c.png", "--list"]),
            ([("trk.000", "@raw.cue")], ["--from-cue=trk.000"]),
            ([("s.cue", "@raw.cue"), ("trk.000", "ln:s.cue")],
             ["--from-cue=s.cue", "--dir=."]),
            ([("s.cue", "@raw.cue")], ["--from-cue=s.cue", "--cue=trk.000"]),
            ([("trk.000", b"x")], ["--from-cue=in/raw.cue"]),
            ([("trk.000", b"x")], ["--list", "--from-cue=in/raw.cue"]),
            ([("s.cue", "@raw.cue")], ["--from-cue=s.cue", "--cue=trk.002"])):
        for extra in ([], ["--flac"]):
            add(args + extra + ["in/album.raw", "trk"], setup=setup)
    add(["--from-cue=in/raw.cue", "--cue=in/album.raw", "in/album.raw", "%a/%n",
         "--template"])
    add(["--from-cue=in/raw.cue", "in/album.raw", "%a/%n", "--template"],
        setup=[("Signals – Live/03", "ln:in/album.raw")])
    for extra in ([], ["WAV"], ["--flac"], ["--gaps=append"]):
        add(["in/album.raw", "trk"] + extra, setup=[("trk.002", None), ("trk002.wav", None),
                                                  ("trk002.flac", None)])
    add(["--no-clobber", "--list", "--from-cue=in/album.cue", "in/album.wav", "trk"],
        setup=[("trk.000", b"hidden")])
    # Standard input.
    for name, form in (("album.raw", []), ("album.raw", ["WAV"]),
                       ("album.wav", ["WAV"]), ("album.wav", []),
                       ("album.flac", ["--flac"]), ("album.flac", []),
                       ("album.wv", ["WAV"]), ("flip.flac", []), ("cut.flac", ["WAV"]),
                       ("tail.raw", ["--flac"]), ("notaudio.txt", []),
                       ("fake.mp3", []), ("empty.raw", ["WAV"]), ("lost.flac", []),
                       ("repeat.flac", ["WAV"]), ("fewer.flac", []), ("album.cue", []),
                       ("textaudio.raw", []), ("hyb.wv", [])):
        add(["-", "trk"] + form, stdin=name)
        add(["--gaps=append", "-", "trk"] + form, stdin=name)
    add(["--flac", "--jobs=3", "-", "trk"], stdin="album.wav")
    add(["--from-cue=in/album.cue", "-", "trk", "WAV"], stdin="album.wav")
    add(["--from-cue=in/raw.cue", "--flac", "-", "trk"], stdin="album.raw")
    add(["--list", "--checksums", "-", "trk"], stdin="album.raw")
    add(["--embedded-cue", "-", "trk"], stdin="cue.flac")
    add(["--print-done", "-", "trk"], stdin="album.raw")
    add(["-", "trk"])
    add(["-", "trk"], stdin="null")
    add(["--flac", "-", "trk"], stdin="null")
    # Refusals and bad values.
    bad_values = ["--min-gap=0", "--min-gap=4501", "--min-gap=61s", "--min-gap=x",
                  "--min-gap=", "--threshold=-1", "--threshold=32768", "--gaps=foo",
                  "--gaps=", "--min-track=0", "--min-track=4501", "--jobs=0",
                  "--jobs=257", "--flac-level=9", "--flac-padding=-1",
                  "--flac-padding=16777213", "--byte-order=middle", "--unknown",
                  "--dir=", "--cue=", "--from-cue=", "--picture=", "--list=1",
                  "--flac=yes", "--wav"]
    for value in bad_values:
        add([value, "in/album.raw", "trk"])
        add(["--flac", value, "in/album.raw", "trk", "WAV"])
    for args in (["--min-gap=2", "--min-gap=3", "in/album.raw", "trk"],
                 ["--min-gap=2", "--min-gap=2", "in/album.raw", "trk"],
                 ["in/album.raw", "trk", "--min-gap"], ["--null", "in/album.raw", "t"],
                 ["--flac-level=5", "in/album.raw", "t"], ["--jobs=2", "in/album.raw", "t"],
                 ["--flac-padding=0", "in/album.raw", "t"],
                 ["--picture=in/cover.png", "in/album.raw", "t"],
                 ["--checksums", "in/album.raw", "t"], ["--json", "in/album.raw", "t"],
                 ["--progress", "--no-progress", "in/album.raw", "t"],
                 ["--embedded-cue", "--from-cue=in/album.cue", "in/cue.flac", "t"],
                 ["--dir=out", "in/album.raw", "a/b"], ["--help"], ["--version"],
                 ["--help", "--version"], ["--version", "--help"],
                 ["--help", "--bogus"], ["--list"], ["--flac"],
                 ["--flac", "in/album.raw"], ["--cue=in/album.raw", "in/album.raw", "t"],
                 ["--cue=in/album.wav", "in/album.raw", "t"],
                 ["--cue=trk.001", "in/album.raw", "trk"],
                 ["--dir=in", "in/album.raw", "album.raw"],
                 ["--picture=in/album.raw", "--flac", "in/album.raw", "t"],
                 ["--list", "--cue=out.cue", "--print-done", "in/album.raw", "t"]):
        add(args)
    return out


# ---------------------------------------------------------------- runs

TEMPORARY = re.compile(r"^\.(.+)\.[A-Za-z0-9]{6}$")


def needed_inputs(args, inputs):
    names = set()
    for arg in args:
        for m in re.finditer(r"in/([^/=]+)", arg):
            names.add(m.group(1))
    for name in list(names):
        names.update(SHEET_FILES.get(name, []))
    return sorted(n for n in names if os.path.exists(os.path.join(inputs, n)))


def tree(top):
    """Every entry under top: (path, kind, size, sha256); temporary names
    found are given back apart, with their random part as XXXXXX."""
    entries, leftovers = [], []
    for root, dirs, files in os.walk(top):
        dirs.sort()
        for name in sorted(dirs + files):
            path = os.path.join(root, name)
            rel = os.path.relpath(path, top)
            m = TEMPORARY.match(name)
            if m:
                leftovers.append(rel)
                rel = os.path.join(os.path.dirname(rel), "." + m.group(1) + ".XXXXXX")
            if os.path.islink(path):
                entries.append((rel, "link", 0, os.readlink(path)))
            elif os.path.isdir(path):
                entries.append((rel, "dir", 0, ""))
            else:
                data = open(path, "rb").read()
                entries.append((rel, "file", len(data), hashlib.sha256(data).hexdigest()))
    return sorted(entries), leftovers


def run_one(binary, args, stdin, setup, inputs, folder):
    os.makedirs(os.path.join(folder, "in"))
    for name in needed_inputs(args, inputs):
        source = os.path.join(inputs, name)
        if os.path.isdir(source):
            shutil.copytree(source, os.path.join(folder, "in", name))
        else:
            shutil.copyfile(source, os.path.join(folder, "in", name))
    for name, data in setup:
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if data is None:
            os.makedirs(path)
        elif isinstance(data, bytes):
            open(path, "wb").write(data)
        elif data.startswith("@"):  # a copy of an input
            shutil.copyfile(os.path.join(inputs, data[1:]), path)
        elif data.startswith("ln:"):  # a hard link of a file made before
            os.link(os.path.join(folder, data[3:]), path)
        else:  # "sym:TARGET"
            os.symlink(data[4:], path)
    kw = {}
    command = ["mutecut"] + args
    if stdin is None:
        # bash closes standard input and runs the build as "mutecut".
        kw["executable"] = "bash"
        command = ["bash", "-c", 'exec -a mutecut "$0" "$@" <&-', binary] + args
    elif stdin == "null":
        kw["stdin"] = subprocess.DEVNULL
    else:
        kw["input"] = open(os.path.join(inputs, stdin), "rb").read()
    try:
        kw.setdefault("executable", binary)
        done = subprocess.run(command, cwd=folder,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=RUN_TIMEOUT, **kw)
        result = {"stdout": done.stdout, "stderr": done.stderr,
                  "status": done.returncode}
    except subprocess.TimeoutExpired as e:
        result = {"stdout": e.stdout or b"", "stderr": e.stderr or b"",
                  "status": "timeout"}
    result["files"], result["leftovers"] = tree(folder)
    return result


def text_diff(a, b, label):
    lines = list(difflib.unified_diff(
        a.decode("utf-8", "replace").splitlines(),
        b.decode("utf-8", "replace").splitlines(),
        "old " + label, "new " + label, lineterm="", n=1))
    return lines


def compare(number, case, binaries, inputs, runs):
    args, stdin, setup = case
    results = []
    for side, binary in (("old", binaries[0]), ("new", binaries[1])):
        folder = os.path.join(runs, "%04d" % number, side)
        results.append(run_one(binary, args, stdin, setup, inputs, folder))
    old, new = results
    what, detail = [], []
    for part in ("stdout", "stderr"):
        if old[part] != new[part]:
            what.append(part)
            detail += text_diff(old[part], new[part], part)
    if old["status"] != new["status"]:
        what.append("status")
        detail.append("status: old %s, new %s" % (old["status"], new["status"]))
    if old["files"] != new["files"]:
        what.append("files")
        a = ["%s %s %s %s" % e for e in old["files"]]
        b = ["%s %s %s %s" % e for e in new["files"]]
        detail += list(difflib.unified_diff(a, b, "old files", "new files",
                                            lineterm="", n=0))
    shutil.rmtree(os.path.join(runs, "%04d" % number))
    notes = []
    for side, result in (("old", old), ("new", new)):
        if result["leftovers"]:
            notes.append("temporary file left by %s: %s" %
                         (side, " ".join(result["leftovers"])))
    return what, detail, notes


def describe(case):
    args, stdin, setup = case
    text = "mutecut " + " ".join(shquote(a) for a in args)
    if stdin == "null":
        text += " </dev/null"
    elif stdin is not None:
        text = "cat in/%s | %s" % (stdin, text)
    else:
        text += " <&-"
    if setup:
        made = []
        for name, data in setup:
            if data is None:
                made.append(name + "/")
            elif isinstance(data, bytes):
                made.append(name)
            elif data.startswith("@"):
                made.append("%s (copy of %s)" % (name, data[1:]))
            elif data.startswith("ln:"):
                made.append("%s (hard link of %s)" % (name, data[3:]))
            else:
                made.append("%s -> %s" % (name, data[4:]))
        text = "[with %s] %s" % (", ".join(made), text)
    return text


def shquote(arg):
    if re.fullmatch(r"[-\w./=%,@:+]+", arg):
        return arg
    return "'" + arg.replace("'", "'\\''") + "'"


def main():
    old, new, make_album, scratch = sys.argv[1:5]
    detail_lines = int(os.environ.get("DIFF_LINES", "12"))
    inputs = os.path.join(scratch, "inputs")
    runs = os.path.join(scratch, "runs")
    binaries = []
    for side, binary in (("old", old), ("new", new)):
        os.makedirs(os.path.join(scratch, "bin", side))
        copy = os.path.join(scratch, "bin", side, "mutecut")
        shutil.copy2(binary, copy)
        binaries.append(copy)
    make_inputs(make_album, inputs)
    all_cases = cases()
    passed = failed = 0
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 4) as pool:
        futures = [pool.submit(compare, n, case, binaries, inputs, runs)
                   for n, case in enumerate(all_cases)]
        for n, future in enumerate(futures):
            what, detail, notes = future.result()
            for note in notes:
                print("NOTE case %d: %s: %s" % (n, note, describe(all_cases[n])))
            if not what:
                passed += 1
                continue
            failed += 1
            print("DIFF case %d (%s): %s" % (n, ", ".join(what), describe(all_cases[n])))
            shown = detail if detail_lines < 0 else detail[:detail_lines]
            for line in shown:
                print("    " + line)
            if len(shown) < len(detail):
                print("    ... %d more lines (DIFF_LINES=-1 shows all)" %
                      (len(detail) - len(shown)))
            sys.stdout.flush()
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
