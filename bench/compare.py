#!/usr/bin/env python3
"""Times mutecut against a bare copy loop, cat and sox on one album.

Runs every command once per round, in turn, for several rounds, and prints
for each row its median wall and CPU (user + system) time and the medians
and spread of its per-round ratios to what it is compared with: the default
run against the copy loop, WAVE input against raw input, each option
against the default run, the dry run and its checksums against a read
loop, --threshold on a quiet album, and the cost of a file; then peak
resident memory, and the FLAC rows against the reference encoder.

    compare.py BUILD_DIR WORK_DIR [ROUNDS] [ROWS]
    compare.py BUILD_DIR WORK_DIR ROUNDS against OTHER_MUTECUT

With "images" only the rows of a FLAC image as input are timed; with
"blocks" only the rows of the block sizes (the default run against its
20,480-byte loop, the runs with an option against 256 KiB loops and
shnsplit); with "pieces" only the rows of FLAC by pieces; with
"replaygain" only the row of --replaygain beside --flac; with
"deemphasis" only the WAV run with --deemphasis=all against the same run
without it; with "wavpack" only the WavPack rows (against the wavpack
command); with "accuraterip" only the rows of --accuraterip and its
offset search against the same runs with --checksums; with "opus" only the Opus rows
(against opusenc, and the default --jobs against one, from the file and
from a pipe); with "mp3" only the MP3 rows (against lame -V2 and --jobs=1). With "against",
each mode of this build is timed beside the same mode of another build
of mutecut (an older commit's, say), in the same rounds.
"""
import os
import pty
import shutil
import statistics
import subprocess
import sys
import threading
import time

FRAME = 2352


cpu_times = {}  # command name -> CPU seconds (user + system) of each round


def run(command, cwd, name=None, stderr=None):
    """Runs command in cwd; gives its wall time in seconds, and keeps its CPU
    time under name. What it wrote is then synced, untimed, so that the next
    command does not pay for it."""
    start = time.perf_counter()
    child = subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=stderr)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{command[0]} failed with status {status}")
    if name is not None:
        cpu_times.setdefault(name, []).append(usage.ru_utime + usage.ru_stime)
    os.sync()
    return wall


def peak_memory(command, cwd):
    """Peak resident memory of command in KiB, as GNU time reports it (the
    rusage of a child forked from Python would count Python's pages)."""
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, cwd=cwd,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True, check=True)
    return int(result.stderr.strip().splitlines()[-1])


def fresh(folder):
    """An empty folder, with the deletes of what it held synced, untimed,
    so that the next command does not pay for them (10,000 of them after
    the per-file row)."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    os.sync()


def make_album(build, path, tracks, seconds=240, gap_frames=150, dither=0, noise=0):
    if not os.path.exists(path):
        extra = [str(dither)] if dither or noise else []
        subprocess.run([f"{build}/make_album", path, str(tracks), str(seconds),
                        str(gap_frames)] + extra + ([str(noise)] if noise else []),
                       check=True)
    return os.path.getsize(path)


def write_wave(raw, path):
    """The raw album behind a 44-byte PCM WAVE header, for the WAV-input row."""
    if os.path.exists(path):
        return
    size = os.path.getsize(raw)
    header = (b"RIFF" + (size + 36).to_bytes(4, "little") + b"WAVEfmt " +
              (16).to_bytes(4, "little") + (1).to_bytes(2, "little") +
              (2).to_bytes(2, "little") + (44100).to_bytes(4, "little") +
              (176400).to_bytes(4, "little") + (4).to_bytes(2, "little") +
              (16).to_bytes(2, "little") + b"data" + size.to_bytes(4, "little"))
    with open(path, "wb") as out, open(raw, "rb") as data:
        out.write(header)
        shutil.copyfileobj(data, out, 1 << 20)


def ratios(samples, name, base):
    """The median of the per-round ratios and their spread (lowest, highest)."""
    each = sorted(a / b for a, b in zip(samples[name], samples[base]))
    return statistics.median(each), each[0], each[-1]


def show(samples, name, base):
    median, low, high = ratios(samples, name, base)
    return f"{median:.3f} ({low:.2f}-{high:.2f})"


def terminal():
    """A pseudo-terminal for standard error, drained by a thread, so that a
    run shows its progress as it does at a terminal."""
    master, slave = pty.openpty()

    def drain():
        try:
            while os.read(master, 65536):
                pass
        except OSError:
            pass
    threading.Thread(target=drain, daemon=True).start()
    return slave


def mount_tmpfs(path):
    """A tmpfs at path for the per-file row, when this user may mount one."""
    os.makedirs(path, exist_ok=True)
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1200m", "tmpfs", path],
                            stderr=subprocess.DEVNULL)
    return result.returncode == 0


def main():
    build, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    os.makedirs(work, exist_ok=True)
    album = f"{work}/album.raw"
    size = make_album(build, album, 12)
    album_wav = f"{work}/album.wav"
    write_wave(album, album_wav)
    if sys.argv[4:] == ["images"]:
        image_rows(build, work, album, rounds)
        return
    if sys.argv[4:] == ["pieces"]:
        piece_rows(build, work, album, rounds)
        return
    if sys.argv[4:] == ["replaygain"]:
        replaygain_rows(build, work, album, rounds)
        return
    if sys.argv[4:] == ["wavpack"]:
        wavpack_rows(build, work, album, rounds)
        return
    if sys.argv[4:] == ["opus"]:
        opus_rows(build, work, album, rounds)
        return
    if sys.argv[4:] == ["mp3"]:
        mp3_rows(build, work, album, rounds)
        return
    if sys.argv[4:5] == ["against"] and len(sys.argv) == 6:
        against_rows(build, work, album, album_wav, rounds, os.path.abspath(sys.argv[5]))
        return
    if sys.argv[4:] == ["blocks"]:
        block_rows(build, work, album, album_wav, rounds)
        return
    if sys.argv[4:] == ["deemphasis"]:
        deemphasis_rows(build, work, album, rounds)
        return
    if sys.argv[4:] == ["accuraterip"]:
        accuraterip_rows(build, work, album, rounds)
        return
    # Quiet audio: tracks of noise within +-8, gaps of 2 s of dither of +-1.
    quiet = f"{work}/quiet.raw"
    make_album(build, quiet, 12, 240, 150, 1, 8)
    # The same length cut into 10,000 tracks of 21 frames, for the cost of
    # a file.
    many = f"{work}/many.raw"
    if not os.path.exists(many):
        subprocess.run([f"{build}/make_album", many, "10000", "21f", "1"], check=True)
    sheet = f"{work}/album.cue"
    subprocess.run([f"{build}/mutecut", "--list", f"--cue={sheet}", album, "t"],
                   stdout=subprocess.DEVNULL, check=True)
    out = f"{work}/out"
    mutecut = f"{build}/mutecut"
    rip_sheet = per_track_rip(build, work, album_wav)
    commands = {
        "mutecut raw": [mutecut, album, "t"],
        "mutecut WAV": [mutecut, album, "t", "WAV"],
        "mutecut WAV, WAVE input": [mutecut, album_wav, "t", "WAV"],
        "cat": ["sh", "-c", f'cat "{album}" > copy.raw'],
        "copy loop 20480": [f"{build}/copy_loop", album, "copy.raw"],
        "mutecut --threshold=2": [mutecut, "--threshold=2", album, "t"],
        "mutecut --gaps=append": [mutecut, "--gaps=append", album, "t"],
        "mutecut --min-gap=75": [mutecut, "--min-gap=75", album, "t"],
        "mutecut --from-cue": [mutecut, f"--from-cue={sheet}", "--gaps=drop", album, "t"],
        "mutecut --from-cue WAV, WAVE image": [mutecut, f"--from-cue={sheet}", album_wav,
                                               "t", "WAV"],
        "mutecut --from-cue WAV, 12 per-track files": [mutecut, f"--from-cue={rip_sheet}",
                                                       "t", "WAV"],
        "mutecut --list": [mutecut, "--list", album, "t"],
        "mutecut --list --checksums": [mutecut, "--list", "--checksums", album, "t"],
        "read loop 20480": [f"{build}/copy_loop", album],
        "mutecut, quiet album": [mutecut, quiet, "t"],
        "mutecut --threshold=2, quiet album": [mutecut, "--threshold=2", quiet, "t"],
        "mutecut, 10,000 tracks": [mutecut, many, "t"],
        "mutecut --progress": [mutecut, "--progress", album, "t"],
        "mutecut, progress on a terminal": [mutecut, album, "t"],
    }
    # Where each command's standard error goes: progress lines are thrown
    # away, the redrawn line goes to a pseudo-terminal.
    stderr_of = {"mutecut --progress": subprocess.DEVNULL,
                 "mutecut, progress on a terminal": terminal()}
    if shutil.which("sox"):
        commands["sox silence split"] = [
            "sox", "-t", "raw", "-r", "44100", "-e", "signed", "-b", "16",
            "-c", "2", album, "t.wav", "silence", "1", "1", "0", "1", "1", "0",
            ":", "newfile", ":", "restart"]
    tmpfs = f"{work}/tmpfs"
    on_tmpfs = os.geteuid() == 0 and mount_tmpfs(tmpfs)

    # Warm the page cache so every command reads from memory.
    for path in (album, album_wav, quiet, many):
        run(["cat", path], work)
    times = {name: [] for name in commands}
    for _ in range(rounds):
        # The first command of a round would otherwise pay for what the
        # last one of the round before left to the file system.
        fresh(out)
        run(commands["copy loop 20480"], out)
        for name, command in commands.items():
            fresh(out)
            times[name].append(run(command, out, name, stderr_of.get(name)))
        if on_tmpfs:
            for name, command in (("tmpfs: mutecut raw", commands["mutecut raw"]),
                                  ("tmpfs: mutecut, 10,000 tracks",
                                   commands["mutecut, 10,000 tracks"])):
                fresh(f"{tmpfs}/out")
                times.setdefault(name, []).append(run(command, f"{tmpfs}/out", name))
    fresh(out)
    run(commands["mutecut raw"], out)
    tracks = len(os.listdir(out))

    print(f"input: {size / 1e6:.0f} MB, 12 tracks of 4 minutes with 2 s of "
          f"digital silence between them ({tracks} files); {rounds} rounds; "
          "ratios are medians of the per-round ratios, (lowest-highest)")
    print()
    print("| command | median wall (s) | median CPU (s) | compared with "
          "| wall-time ratio | CPU-time ratio |")
    print("|---|---|---|---|---|---|")
    rows = [("mutecut raw", "copy loop 20480"), ("mutecut WAV", "copy loop 20480"),
            ("mutecut WAV, WAVE input", "mutecut WAV"), ("cat", "mutecut raw"),
            ("sox silence split", "mutecut raw"),
            ("mutecut --threshold=2", "mutecut raw"), ("mutecut --gaps=append", "mutecut raw"),
            ("mutecut --min-gap=75", "mutecut raw"), ("mutecut --from-cue", "mutecut raw"),
            ("mutecut --from-cue WAV, 12 per-track files", "mutecut --from-cue WAV, WAVE image"),
            ("mutecut --list", "read loop 20480"),
            ("mutecut --list --checksums", "mutecut --list"),
            ("mutecut --list --checksums", "read loop 20480"),
            ("mutecut --threshold=2, quiet album", "mutecut, quiet album"),
            ("mutecut, 10,000 tracks", "mutecut raw"),
            ("mutecut --progress", "mutecut raw"),
            ("mutecut, progress on a terminal", "mutecut raw")]
    for name, base in rows:
        if name not in times:
            continue
        print(f"| {name} | {statistics.median(times[name]):.3f} "
              f"| {statistics.median(cpu_times[name]):.3f} | {base} "
              f"| {show(times, name, base)} | {show(cpu_times, name, base)} |")

    print("\ntarget: 12 per-track files at most 1.05x the CPU of the same audio as one image")

    def per_file(prefix):
        extra = (statistics.median(cpu_times[prefix + "mutecut, 10,000 tracks"]) -
                 statistics.median(cpu_times[prefix + "mutecut raw"])) / (10000 - 12)
        return f"{extra * 1e6:.1f} us"
    print()
    print(f"CPU per extra file (10,000 files against 12, same bytes): "
          f"{per_file('')} on the build folder's file system" +
          (f", {per_file('tmpfs: ')} on a tmpfs" if on_tmpfs else ", no tmpfs could be mounted"))
    if on_tmpfs:
        subprocess.run(["umount", tmpfs])

    print()
    print("| input | mutecut raw peak RSS (KiB) | mutecut WAV peak RSS (KiB) "
          "| --min-gap=4500 --threshold=2 peak RSS (KiB) |")
    print("|---|---|---|---|")
    for tracks, seconds, label in ((2, 283, "small"), (24, 240, "large")):
        path = f"{work}/album{tracks}.raw"
        size = make_album(build, path, tracks, seconds)
        peaks = []
        for extra in (["t"], ["t", "WAV"], ["t", "--min-gap=4500", "--threshold=2"]):
            fresh(out)
            peaks.append(peak_memory([mutecut, path] + extra, out))
        print(f"| {label}, {size / 1e6:.0f} MB | {peaks[0]} | {peaks[1]} | {peaks[2]} |")
        os.remove(path)

    # The most a pending run can hold: gaps of dither (+-1) longer than
    # --min-gap=4500, so that 4,499 frames wait before each is recognised.
    path = f"{work}/dithered.raw"
    size = make_album(build, path, 3, 10, 6000, 1)
    fresh(out)
    peak = peak_memory([mutecut, path, "t", "--min-gap=4500", "--threshold=2"], out)
    print()
    print(f"dithered gaps of 80 s ({size / 1e6:.0f} MB), --min-gap=4500 "
          f"--threshold=2: peak RSS {peak} KiB (4,499 held frames are "
          f"{4499 * FRAME // 1024} KiB)")
    os.remove(path)
    flac_rows(build, work, album, max(3, rounds // 3))
    wavpack_rows(build, work, album, max(3, rounds // 3))
    image_rows(build, work, album, max(3, rounds // 3))
    replaygain_rows(build, work, album, max(3, rounds // 3))
    deemphasis_rows(build, work, album, max(3, rounds // 3))
    accuraterip_rows(build, work, album, max(3, rounds // 3))
    opus_rows(build, work, album, max(3, rounds // 3))
    mp3_rows(build, work, album, max(3, rounds // 3))
    shutil.rmtree(out, ignore_errors=True)


def against_rows(build, work, album, album_wav, rounds, other):
    """Each mode of this build against the same mode of `other`, and the
    default run of each against the bare copy loop."""
    sheet = f"{work}/album.cue"
    subprocess.run([f"{build}/mutecut", "--list", f"--cue={sheet}", album, "t"],
                   stdout=subprocess.DEVNULL, check=True)
    modes = {
        "raw": [album, "t"],
        "WAV": [album, "t", "WAV"],
        "WAV, WAVE input": [album_wav, "t", "WAV"],
        "--from-cue WAV": [f"--from-cue={sheet}", album_wav, "t", "WAV"],
        "--list --checksums": ["--list", "--checksums", album, "t"],
        "--flac": ["--flac", album, "t"],
        "--flac, 3 jobs": ["--flac", "--jobs=3", album, "t"],
    }
    commands = {"copy loop 20480": [f"{build}/copy_loop", album, "copy.raw"]}
    for mode, words in modes.items():
        commands[f"this: {mode}"] = [f"{build}/mutecut"] + words
        commands[f"other: {mode}"] = [other] + words
    out = f"{work}/out"
    run(["cat", album], work)
    run(["cat", album_wav], work)
    times, before = time_rounds(commands, out, rounds)
    print(f"this build against {other}, {rounds} rounds; {before} before, {load()} after")
    print()
    print("| mode | this CPU (s) | other CPU (s) | wall-time ratio | CPU-time ratio |")
    print("|---|---|---|---|---|")
    for mode in modes:
        this, that = f"this: {mode}", f"other: {mode}"
        print(f"| {mode} | {statistics.median(cpu_times[this]):.3f} "
              f"| {statistics.median(cpu_times[that]):.3f} "
              f"| {show(times, this, that)} | {show(cpu_times, this, that)} |")
    for side in ("this", "other"):
        print(f"\n{side}: raw against the copy loop, CPU "
              f"{show(cpu_times, side + ': raw', 'copy loop 20480')}; "
              f"WAV against raw, CPU {show(cpu_times, side + ': WAV', side + ': raw')}")
    shutil.rmtree(out, ignore_errors=True)


def per_track_rip(build, work, album_wav):
    """The album as one WAVE file per track (gaps appended), as a ripper
    keeps it, and the sheet that names them; gives the sheet's path."""
    folder = f"{work}/rip"
    sheet = f"{folder}/rip.cue"
    if not os.path.exists(sheet):
        fresh(folder)
        subprocess.run([f"{build}/mutecut", "--gaps=append", album_wav, "t", "WAV"],
                       cwd=folder, stdout=subprocess.DEVNULL, check=True)
        names = sorted(name for name in os.listdir(folder) if name.endswith(".wav"))
        with open(sheet, "w") as text:
            for number, name in enumerate(names, 1):
                text.write(f'FILE "{name}" WAVE\n  TRACK {number:02d} AUDIO\n'
                           "    INDEX 01 00:00:00\n")
    for name in os.listdir(folder):
        run(["cat", f"{folder}/{name}"], work)
    return sheet


def ratio_table(times, pairs):
    """A table of each (name, base) pair: the medians of name's wall and
    CPU times, and its per-round ratios to base's."""
    print("| command | median wall (s) | median CPU (s) | compared with "
          "| wall-time ratio | CPU-time ratio |")
    print("|---|---|---|---|---|---|")
    for name, base in pairs:
        print(f"| {name} | {statistics.median(times[name]):.3f} "
              f"| {statistics.median(cpu_times[name]):.3f} | {base} "
              f"| {show(times, name, base)} | {show(cpu_times, name, base)} |")


def time_rounds(commands, out, rounds):
    """Runs every command once a round, in turn, in a fresh `out`; gives
    each one's wall times and the load before the first round. Their CPU
    times start afresh too."""
    times = {name: [] for name in commands}
    for name in commands:
        cpu_times.pop(name, None)
    before = load()
    for _ in range(rounds):
        for name, command in commands.items():
            fresh(out)
            times[name].append(run(command, out, name))
    return times, before


def load():
    """The load averages over 1, 5 and 15 minutes, as the rows were made."""
    return "load average %.2f, %.2f, %.2f" % os.getloadavg()


def block_rows(build, work, album, album_wav, rounds):
    """The block sizes: the plain command line against its 20,480-byte copy
    loop, --list and its checksums against a read loop of mutecut's large
    blocks, and --from-cue on a WAVE image to WAV files against shnsplit
    cutting the same image at the same sheet."""
    mutecut, out = f"{build}/mutecut", f"{work}/out"
    sheet = f"{work}/album.cue"
    subprocess.run([mutecut, "--list", f"--cue={sheet}", album, "t"],
                   stdout=subprocess.DEVNULL, check=True)
    large = str(262144)
    commands = {
        "mutecut raw": [mutecut, album, "t"],
        "copy loop 20480": [f"{build}/copy_loop", album, "copy.raw"],
        "mutecut --list": [mutecut, "--list", album, "t"],
        "mutecut --list --checksums": [mutecut, "--list", "--checksums", album, "t"],
        "read loop 262144": [f"{build}/copy_loop", "-b", large, album],
        "mutecut --from-cue, WAVE image to WAV": [mutecut, f"--from-cue={sheet}", album_wav,
                                                  "t", "WAV"],
    }
    if shutil.which("shnsplit"):
        commands["shnsplit -f CUE -o wav IMAGE"] = ["shnsplit", "-q", "-f", sheet, "-o", "wav",
                                                    album_wav]
    for path in (album, album_wav):
        run(["cat", path], work)
    target_rows(f"block sizes, {rounds} rounds", commands, out, rounds, [
                        ("mutecut raw", "copy loop 20480", "1.03"),
                        ("mutecut --list", "read loop 262144", "1.05"),
                        ("mutecut --list --checksums", "read loop 262144", "1.5"),
                        ("mutecut --from-cue, WAVE image to WAV",
                         "shnsplit -f CUE -o wav IMAGE", "0.8")])


def target_rows(title, commands, out, rounds, rows):
    """Times `commands` and prints `title` with the load, then a table of
    (name, compared with, CPU target) rows; a row whose comparison did not
    run is left out."""
    times, before = time_rounds(commands, out, rounds)
    print(f"{title}; {before} before, {load()} after")
    print()
    print("| command | median wall (s) | median CPU (s) | compared with "
          "| wall-time ratio | CPU-time ratio | CPU target |")
    print("|---|---|---|---|---|---|---|")
    for name, base, target in rows:
        if base not in times:
            continue
        print(f"| {name} | {statistics.median(times[name]):.3f} "
              f"| {statistics.median(cpu_times[name]):.3f} | {base} "
              f"| {show(times, name, base)} | {show(cpu_times, name, base)} | {target} |")


def deemphasis_rows(build, work, album, rounds):
    """--deemphasis=all on every track of the album, to WAV files, against
    the same run without it (--no-progress, so that both read and write in
    the large blocks of a run with an option) and against the plain WAV run.
    Every track is filtered, so the CPU ratio is the cost per flagged
    track's length."""
    mutecut, out = f"{build}/mutecut", f"{work}/out"
    commands = {
        "mutecut --deemphasis=all WAV": [mutecut, "--deemphasis=all", album, "t", "WAV"],
        "mutecut --deemphasis=all --deemphasis-dither WAV":
            [mutecut, "--deemphasis=all", "--deemphasis-dither", album, "t", "WAV"],
        "mutecut --no-progress WAV": [mutecut, "--no-progress", album, "t", "WAV"],
        "mutecut WAV": [mutecut, album, "t", "WAV"],
    }
    if shutil.which("sox"):
        # Another tool's de-emphasis of the same audio into one WAV file,
        # beside its plain copy: what the filter costs elsewhere.
        sox = ["sox", "-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "2", album,
               "whole.wav"]
        commands["sox deemph, one WAV file"] = sox + ["deemph"]
        commands["sox, one WAV file"] = sox
    run(["cat", album], work)
    title = f"de-emphasis, 12 tracks all filtered, {rounds} rounds"
    target_rows(title, commands, out, rounds, [
                        ("mutecut --deemphasis=all WAV", "mutecut --no-progress WAV", "1.10"),
                        ("mutecut --deemphasis=all WAV", "mutecut WAV", "1.10"),
                        ("mutecut --deemphasis=all --deemphasis-dither WAV",
                         "mutecut --no-progress WAV", "1.10"),
                        ("mutecut --deemphasis=all WAV", "sox deemph, one WAV file", "-"),
                        ("sox deemph, one WAV file", "sox, one WAV file", "-")])


def shifted_dbar(build, work, album, sheet, shift):
    """A dBAR file for the album cut at `sheet`, whose frame-450 sums are
    those of the album read `shift` samples late, as a rip made at a read
    offset of `shift`: each track's search finds that shift and sums the
    whole track there. Its whole sums are zero: no shift is confirmed, at
    the cost of trying it. Gives its path."""
    import json
    import struct
    listing = subprocess.run([f"{build}/mutecut", "--list", "--json", "--checksums",
                              f"--from-cue={sheet}", album, "t"],
                             capture_output=True, text=True, check=True).stdout
    disc = json.loads(listing)["disc"]
    count, rest = disc["accuraterip_id"].split("-", 1)
    id1, id2, freedb = (int(part, 16) for part in rest.split("-"))
    entries = b""
    with open(album, "rb") as audio:
        for start in disc["track_starts"]:
            audio.seek(4 * (start * 588 + 450 * 588 + shift))
            words = struct.unpack("<588I", audio.read(2352))
            frame450 = sum((k + 1) * word for k, word in enumerate(words)) & 0xFFFFFFFF
            entries += struct.pack("<BII", 5, 0, frame450)
    path = f"{work}/shifted.dbar"
    with open(path, "wb") as out:
        out.write(struct.pack("<BIII", int(count), id1, id2, freedb) + entries)
    return path


def accuraterip_rows(build, work, album, rounds):
    """--accuraterip with its offset search against the same run with
    --checksums, on the dry run and on the real run (its report), at the
    album's sheet, with the load."""
    mutecut, out = f"{build}/mutecut", f"{work}/out"
    sheet = f"{work}/album.cue"
    subprocess.run([mutecut, "--list", f"--cue={sheet}", album, "t"],
                   stdout=subprocess.DEVNULL, check=True)
    dbar = shifted_dbar(build, work, album, sheet, 6)
    cut = [f"--from-cue={sheet}", album, "t"]

    def not_accurate(words):
        # Status 3: no track is accurate, as the search found it.
        quoted = " ".join(f'"{word}"' for word in [mutecut] + words + cut)
        return ["sh", "-c", f"{quoted}; test $? = 3"]
    commands = {
        "mutecut --list --checksums": [mutecut, "--list", "--checksums"] + cut,
        "mutecut --list --accuraterip": not_accurate(["--list", f"--accuraterip={dbar}"]),
        "mutecut --report --checksums": [mutecut, "--report=r.txt", "--checksums"] + cut,
        "mutecut --report --accuraterip": not_accurate(["--report=r.txt",
                                                        f"--accuraterip={dbar}"]),
    }
    run(["cat", album], work)
    times, before = time_rounds(commands, out, rounds)
    print(f"--accuraterip with the offset search (the first three tracks summed at shift +6), "
          f"{rounds} rounds; {before} before, {load()} after")
    print()
    print("| command | median wall (s) | median CPU (s) | compared with "
          "| wall-time ratio | CPU-time ratio | CPU target |")
    print("|---|---|---|---|---|---|---|")
    for name, base in (("mutecut --list --accuraterip", "mutecut --list --checksums"),
                       ("mutecut --report --accuraterip", "mutecut --report --checksums")):
        print(f"| {name} | {statistics.median(times[name]):.3f} "
              f"| {statistics.median(cpu_times[name]):.3f} | {base} "
              f"| {show(times, name, base)} | {show(cpu_times, name, base)} | 1.2 |")


def piece_rows(build, work, album, rounds):
    """FLAC by pieces: 12 tracks against flac -V one track after another,
    3 tracks and a pipe against --jobs=1, with the load."""
    mutecut, out, wavs = f"{build}/mutecut", f"{work}/out", f"{work}/wavs"
    three = f"{work}/album3.raw"
    make_album(build, three, 3)
    fresh(wavs)
    run([mutecut, album, "t", "WAV"], wavs)
    tracks = sorted(name for name in os.listdir(wavs) if name.endswith(".wav"))
    pipe = f'cat "{three}" | {mutecut} --flac JOBS - t'
    # One 70-minute track, as one WAV file for the flac command.
    long_track = f"{work}/long.raw"
    make_album(build, long_track, 1, 4200)
    long_wav = f"{work}/long"
    fresh(long_wav)
    run([mutecut, long_track, "t", "WAV"], long_wav)
    long_wavs = [f"{long_wav}/{name}" for name in sorted(os.listdir(long_wav))]
    commands = {
        "mutecut --flac, 12 tracks": [mutecut, "--flac", album, "t"],
        "mutecut --flac --jobs=1, 12 tracks": [mutecut, "--flac", "--jobs=1", album, "t"],
        "mutecut --flac, one 70-minute track": [mutecut, "--flac", long_track, "t"],
        "flac -V, the 70-minute track": ["flac", "-V", "-s", "-5", "--output-prefix=./"]
                                        + long_wavs,
        "flac -V, one track after another": ["flac", "-V", "-s", "-5", "--output-prefix=./"]
                                            + [f"{wavs}/{t}" for t in tracks],
        "mutecut --flac, 3 tracks": [mutecut, "--flac", three, "t"],
        "mutecut --flac --jobs=1, 3 tracks": [mutecut, "--flac", "--jobs=1", three, "t"],
        "mutecut --flac, 3 tracks from a pipe": ["sh", "-c", pipe.replace("JOBS", "")],
        "mutecut --flac --jobs=1, 3 tracks from a pipe": ["sh", "-c",
                                                          pipe.replace("JOBS", "--jobs=1")],
    }
    times, before = time_rounds(commands, out, rounds)
    processors = os.cpu_count() or 1
    print(f"FLAC by pieces, level 5, {processors} processors, {rounds} rounds; "
          f"{before} before, {load()} after")
    print()
    ratio_table(times, (("mutecut --flac, 12 tracks", "flac -V, one track after another"),
                        ("mutecut --flac --jobs=1, 12 tracks", "flac -V, one track after another"),
                        ("mutecut --flac, 3 tracks", "mutecut --flac --jobs=1, 3 tracks"),
                        ("mutecut --flac, 3 tracks from a pipe",
                         "mutecut --flac --jobs=1, 3 tracks from a pipe")))
    # The all-core limit: the flac command's CPU for the track, shared by
    # every processor.
    limits = [wall_time / (cpu / processors) for wall_time, cpu in
              zip(times["mutecut --flac, one 70-minute track"],
                  cpu_times["flac -V, the 70-minute track"])]
    limits.sort()
    print(f"\none 70-minute track: wall {statistics.median(limits):.3f} "
          f"({limits[0]:.2f}-{limits[-1]:.2f}) x the all-core limit (flac -V's CPU / "
          f"{processors}); target at most 1.6")
    fresh(out)
    peak = peak_memory([mutecut, "--flac", "--jobs=16", album, "t"], out)
    print(f"\n--flac --jobs=16 on the 12 tracks: peak RSS {peak} KiB")
    shutil.rmtree(wavs, ignore_errors=True)
    shutil.rmtree(long_wav, ignore_errors=True)


def replaygain_rows(build, work, album, rounds):
    """--replaygain against the same FLAC run without it, at the default
    --jobs on the 12 tracks, by wall time (target 1.15); then peak memory
    with and without it on one long track, encoded in many pieces."""
    mutecut, out = f"{build}/mutecut", f"{work}/out"
    commands = {
        "mutecut --flac --replaygain, 12 tracks": [mutecut, "--flac", "--replaygain", album, "t"],
        "mutecut --flac, 12 tracks": [mutecut, "--flac", album, "t"],
        # The loudness measured alone, in the dry run's one pass.
        "mutecut --list --replaygain, 12 tracks": [mutecut, "--list", "--replaygain", album, "t"],
    }
    run(["cat", album], work)
    times, before = time_rounds(commands, out, rounds)
    print(f"\n--replaygain, level 5, {os.cpu_count() or 1} processors, {rounds} rounds; "
          f"{before} before, {load()} after")
    print()
    print("| command | median wall (s) | median CPU (s) | compared with "
          "| wall-time ratio | CPU-time ratio | wall target |")
    print("|---|---|---|---|---|---|---|")
    name, base = "mutecut --flac --replaygain, 12 tracks", "mutecut --flac, 12 tracks"
    print(f"| {name} | {statistics.median(times[name]):.3f} "
          f"| {statistics.median(cpu_times[name]):.3f} | {base} "
          f"| {show(times, name, base)} | {show(cpu_times, name, base)} | 1.15 |")
    # However the work is shared out, the run takes at least its CPU time
    # spread over every processor: the FLAC run's CPU and the loudness's.
    processors = os.cpu_count() or 1
    flac_cpu = statistics.median(cpu_times[base])
    loudness_cpu = statistics.median(cpu_times["mutecut --list --replaygain, 12 tracks"])
    flac_wall = statistics.median(times[base])
    floor = max(flac_wall, (flac_cpu + loudness_cpu) / processors) / flac_wall
    print(f"the loudness alone (--list --replaygain): {loudness_cpu:.3f} s CPU; with every "
          f"processor busy the least wall-time ratio it leaves is {floor:.3f}")
    long_track = f"{work}/long.raw"
    make_album(build, long_track, 1, 1800)
    for options in ([], ["--replaygain"]):
        fresh(out)
        peak = peak_memory([mutecut, "--flac"] + options + [long_track, "t"], out)
        print(f"--flac {' '.join(options)} on one 30-minute track: peak RSS {peak} KiB")
    os.remove(long_track)


def album_wavs(mutecut, album, wavs):
    """The album cut into WAV tracks in `wavs`, for the encoders' commands:
    their names, in order."""
    fresh(wavs)
    run([mutecut, album, "t", "WAV"], wavs)
    return sorted(name for name in os.listdir(wavs) if name.endswith(".wav"))


def opus_rows(build, work, album, rounds):
    """mutecut --opus against opusenc at the same bitrate encoding the same
    12 WAV tracks one after another, and at the default --jobs against
    --jobs=1, from the file and from a pipe, with the load."""
    if not shutil.which("opusenc"):
        print("no opusenc command: Opus rows left out")
        return
    mutecut, out, wavs = f"{build}/mutecut", f"{work}/out", f"{work}/wavs"
    tracks = album_wavs(mutecut, album, wavs)
    one_by_one = " && ".join(f'opusenc --quiet --bitrate 160 "{wavs}/{t}" "{t[:-4]}.opus"'
                             for t in tracks)
    pipe = f'cat "{album}" | {mutecut} --opus JOBS - t'
    commands = {
        "mutecut --opus": [mutecut, "--opus", album, "t"],
        "mutecut --opus --jobs=1": [mutecut, "--opus", "--jobs=1", album, "t"],
        "opusenc --bitrate 160, one track after another": ["sh", "-c", one_by_one],
        "mutecut --opus, from a pipe": ["sh", "-c", pipe.replace("JOBS", "")],
        "mutecut --opus --jobs=1, from a pipe": ["sh", "-c", pipe.replace("JOBS", "--jobs=1")],
    }
    times, before = time_rounds(commands, out, rounds)
    processors = os.cpu_count() or 1
    print(f"Opus, 160 kb/s, on the same album ({len(tracks)} tracks, {processors} "
          f"processors); {rounds} rounds; {before} before, {load()} after")
    base = "opusenc --bitrate 160, one track after another"
    ratio_table(times, (("mutecut --opus --jobs=1", base), ("mutecut --opus", base),
                        ("mutecut --opus", "mutecut --opus --jobs=1"),
                        ("mutecut --opus, from a pipe", "mutecut --opus --jobs=1, from a pipe")))
    print(f"\nCPU target: at most 1.10x opusenc's; wall-time target: --jobs=1 / default "
          f"at least 0.6 x min(processors, tracks) = {0.6 * min(processors, len(tracks)):.2f}")
    shutil.rmtree(wavs, ignore_errors=True)


def mp3_rows(build, work, album, rounds):
    """mutecut --mp3 (V2) against the lame command encoding the same 12 WAV
    tracks one after another at -V2 (without its ReplayGain analysis, which
    mutecut does not do), and on every core against --jobs=1, from the file
    and from a pipe."""
    if not shutil.which("lame"):
        print("\nno lame command: MP3 rows left out")
        return
    mutecut, out, wavs = f"{build}/mutecut", f"{work}/out", f"{work}/wavs"
    tracks = album_wavs(mutecut, album, wavs)
    # The command's ReplayGain analysis off: the rest is the encoder's work
    # and its files, byte for byte after the tag.
    lame = " ; ".join(f'lame --quiet --noreplaygain -V2 "{wavs}/{t}" "./{t[:-4]}.mp3"'
                      for t in tracks)
    pipe = f'cat "{album}" | {mutecut} --mp3 JOBS - t'
    commands = {
        "mutecut --mp3": [mutecut, "--mp3", album, "t"],
        "mutecut --mp3 --jobs=1": [mutecut, "--mp3", "--jobs=1", album, "t"],
        "lame -V2 --noreplaygain, one track after another": ["sh", "-c", lame],
        "mutecut --mp3, from a pipe": ["sh", "-c", pipe.replace("JOBS", "")],
        "mutecut --mp3 --jobs=1, from a pipe": ["sh", "-c", pipe.replace("JOBS", "--jobs=1")],
    }
    times, before = time_rounds(commands, out, rounds)
    processors = os.cpu_count() or 1
    print(f"MP3, V2, {len(tracks)} tracks, {processors} processors, {rounds} rounds; "
          f"{before} before, {load()} after")
    print()
    ratio_table(times, (("mutecut --mp3", "lame -V2 --noreplaygain, one track after another"),
                        ("mutecut --mp3 --jobs=1", "lame -V2 --noreplaygain, one track after another"),
                        ("mutecut --mp3", "mutecut --mp3 --jobs=1"),
                        ("mutecut --mp3, from a pipe", "mutecut --mp3 --jobs=1, from a pipe")))
    print(f"\nwall-time target: at most 1 / (0.6 x min(processors, tracks)) = "
          f"{1 / (0.6 * min(processors, len(tracks))):.3f} of --jobs=1's; "
          f"CPU target: at most 1.10x lame's")
    shutil.rmtree(wavs, ignore_errors=True)


def flac_rows(build, work, album, rounds):
    """mutecut --flac against the reference flac command encoding the same
    12 WAV tracks one after another, with its verify on as mutecut's is,
    and against shnsplit writing FLAC at the sheet from --cue."""
    if not shutil.which("flac"):
        print("\nno flac command: FLAC rows left out")
        return
    wavs, out = f"{work}/wavs", f"{work}/out"
    fresh(wavs)
    run([f"{build}/mutecut", "--cue=album.cue", album, "t", "WAV"], wavs)
    tracks = sorted(name for name in os.listdir(wavs) if name.endswith(".wav"))
    album_wav = f"{work}/album.wav"
    if shutil.which("sox") and not os.path.exists(album_wav):
        subprocess.run(["sox", "-t", "raw", "-r", "44100", "-e", "signed", "-b", "16",
                        "-c", "2", album, album_wav], check=True)
    processors = os.cpu_count() or 1
    commands = {
        "mutecut --flac": [f"{build}/mutecut", "--flac", album, "t"],
        "mutecut --flac --jobs=1": [f"{build}/mutecut", "--flac", "--jobs=1", album, "t"],
        "flac -V, one track after another": ["flac", "-V", "-s", "-5", "--output-prefix=./"]
                                            + [f"{wavs}/{t}" for t in tracks],
    }
    if shutil.which("shnsplit") and os.path.exists(album_wav):
        commands["shnsplit -o flac"] = ["shnsplit", "-q", "-o", "flac", "-f",
                                        f"{wavs}/album.cue", album_wav]
    times, _ = time_rounds(commands, out, rounds)

    def ratio(samples, name, base):
        return statistics.median(a / b for a, b in zip(samples[name], samples[base]))

    base = "flac -V, one track after another"
    print()
    print(f"FLAC, level 5, on the same album ({len(tracks)} tracks, {processors} "
          f"processors); {rounds} rounds")
    print()
    print("| command | median wall time (s) | median CPU time (s) | flac -V wall / this "
          "| this CPU / flac -V CPU |")
    print("|---|---|---|---|---|")
    for name in commands:
        print(f"| {name} | {statistics.median(times[name]):.2f} "
              f"| {statistics.median(cpu_times[name]):.2f} | {ratio(times, base, name):.2f} "
              f"| {ratio(cpu_times, name, base):.2f} |")
    print(f"\nwall-time target: at least 0.6 x min(processors, tracks) = "
          f"{0.6 * min(processors, len(tracks)):.2f}x faster than flac -V; "
          f"CPU target: at most 1.10x")

    # Memory with 16 encoders on the 1 GB album, from a file and from a pipe.
    path = f"{work}/album24.raw"
    size = make_album(build, path, 24)
    fresh(out)
    from_file = peak_memory([f"{build}/mutecut", "--flac", "--jobs=16", path, "t"], out)
    fresh(out)
    piped = subprocess.run(["sh", "-c", f'cat "{path}" | /usr/bin/time -f %M '
                            f'{build}/mutecut --flac --jobs=16 - t >/dev/null'],
                           cwd=out, stderr=subprocess.PIPE, text=True, check=True)
    from_pipe = int(piped.stderr.strip().splitlines()[-1])
    small = f"{work}/album2.raw"
    small_size = make_album(build, small, 2, 283)
    fresh(out)
    small_peak = peak_memory([f"{build}/mutecut", "--flac", "--jobs=16", small, "t"], out)
    print()
    print("| input | --flac --jobs=16 peak RSS (KiB), file | from a pipe |")
    print("|---|---|---|")
    print(f"| {small_size / 1e6:.0f} MB, 2 tracks | {small_peak} | |")
    print(f"| {size / 1e6:.0f} MB, 24 tracks | {from_file} | {from_pipe} |")
    os.remove(path)
    os.remove(small)
    shutil.rmtree(wavs, ignore_errors=True)


def wavpack_rows(build, work, album, rounds):
    """mutecut --wavpack (its MD5 stored, each file decoded again) against
    the wavpack command encoding the same 12 WAV tracks one after another
    with the same (-m -v) and without its verify, and every job against
    --jobs=1."""
    if not shutil.which("wavpack"):
        print("\nno wavpack command: WavPack rows left out")
        return
    wavs, out = f"{work}/wavs", f"{work}/out"
    fresh(wavs)
    run([f"{build}/mutecut", album, "t", "WAV"], wavs)
    tracks = sorted(f"{wavs}/{name}" for name in os.listdir(wavs) if name.endswith(".wav"))
    processors = os.cpu_count() or 1
    base = "wavpack -m -v, one track after another"
    commands = {
        "mutecut --wavpack": [f"{build}/mutecut", "--wavpack", album, "t"],
        "mutecut --wavpack --jobs=1": [f"{build}/mutecut", "--wavpack", "--jobs=1", album, "t"],
        base: ["wavpack", "-q", "-y", "-m", "-v"] + tracks + ["-o", "./"],
        "wavpack -m, one track after another": ["wavpack", "-q", "-y", "-m"] + tracks
                                               + ["-o", "./"],
    }
    times, before = time_rounds(commands, out, rounds)

    def ratio(samples, name, other):
        return statistics.median(a / b for a, b in zip(samples[name], samples[other]))

    print()
    print(f"WavPack, the default mode, on the same album ({len(tracks)} tracks, {processors} "
          f"processors); {rounds} rounds; {before} before, {load()} after")
    print()
    print("| command | median wall time (s) | median CPU time (s) | --jobs=1 wall / this "
          "| this CPU / wavpack -m -v CPU |")
    print("|---|---|---|---|---|")
    for name in commands:
        print(f"| {name} | {statistics.median(times[name]):.2f} "
              f"| {statistics.median(cpu_times[name]):.2f} "
              f"| {ratio(times, 'mutecut --wavpack --jobs=1', name):.2f} "
              f"| {ratio(cpu_times, name, base):.2f} |")
    print(f"\nwall-time target: at least 0.6 x min(processors, tracks) = "
          f"{0.6 * min(processors, len(tracks)):.2f}x faster than --jobs=1; "
          f"CPU target: at most 1.10x")
    shutil.rmtree(wavs, ignore_errors=True)


def image_rows(build, work, album, rounds):
    """A FLAC image of the album (flac -5) as input: raw and WAV output
    against the flac command's decode alone, and FLAC output at the sheet
    on every core against one encoder."""
    if not shutil.which("flac") or not shutil.which("metaflac"):
        print("\nno flac command: image rows left out")
        return
    out, image = f"{work}/out", f"{work}/album.flac"
    sheet, inside = f"{work}/album.cue", f"{work}/inside.flac"
    if not os.path.exists(sheet):
        subprocess.run([f"{build}/mutecut", "--list", f"--cue={sheet}", album, "t"],
                       stdout=subprocess.DEVNULL, check=True)
    if not os.path.exists(image):
        subprocess.run(["flac", "-s", "-5", f"{work}/album.wav", "-o", image], check=True)
    if not os.path.exists(inside):
        shutil.copyfile(image, inside)
        subprocess.run(["metaflac", f"--import-cuesheet-from={sheet}", inside], check=True)
    # The same album as a FLAC image without an MD5, and as WavPack images
    # with one and without.
    images = {"FLAC image without MD5": (f"{work}/album-no-md5.flac",
                                         ["flac", "-s", "-5", "--no-md5-sum"])}
    if shutil.which("wavpack") and shutil.which("wvunpack"):
        images["WavPack image"] = (f"{work}/album.wv", ["wavpack", "-q", "-m"])
        images["WavPack image without MD5"] = (f"{work}/album-no-md5.wv", ["wavpack", "-q"])
    for path, maker in images.values():
        if not os.path.exists(path):
            subprocess.run(maker + [f"{work}/album.wav", "-o", path], check=True,
                           stderr=subprocess.DEVNULL)
    mutecut = f"{build}/mutecut"
    wave_run = "mutecut --from-cue --flac, WAV image"
    commands = {
        wave_run: [mutecut, f"--from-cue={sheet}", "--flac", f"{work}/album.wav", "t"],
        "flac -d -c IMAGE > /dev/null": ["sh", "-c", f'flac -s -d -c "{image}" > /dev/null'],
        "mutecut raw, FLAC image": [mutecut, image, "t"],
        "mutecut WAV, FLAC image": [mutecut, image, "t", "WAV"],
        "mutecut --from-cue --flac, FLAC image": [mutecut, f"--from-cue={sheet}", "--flac",
                                                  image, "t"],
        "mutecut --embedded-cue --flac, FLAC image": [mutecut, "--embedded-cue", "--flac",
                                                      inside, "t"],
        "mutecut --from-cue --flac --jobs=1, FLAC image": [mutecut, f"--from-cue={sheet}",
                                                           "--flac", "--jobs=1", image, "t"],
    }
    for kind, (path, _) in images.items():
        commands[f"mutecut --from-cue --flac, {kind}"] = [mutecut, f"--from-cue={sheet}",
                                                          "--flac", path, "t"]
    if "WavPack image" in images:
        commands["wvunpack -r IMAGE > /dev/null"] = [
            "sh", "-c", f'wvunpack -q -r "{images["WavPack image"][0]}" -o - > /dev/null']
        commands["mutecut raw, WavPack image"] = [mutecut, images["WavPack image"][0], "t"]
        commands["wvunpack -r IMAGE without MD5 > /dev/null"] = [
            "sh", "-c", f'wvunpack -q -r "{images["WavPack image without MD5"][0]}" -o - > /dev/null']
        commands["mutecut raw, WavPack image without MD5"] = [
            mutecut, images["WavPack image without MD5"][0], "t"]
    for path in [image, inside, f"{work}/album.wav"] + [path for path, _ in images.values()]:
        run(["cat", path], work)
    times, before = time_rounds(commands, out, rounds)
    decode, serial = "flac -d -c IMAGE > /dev/null", "mutecut --from-cue --flac --jobs=1, FLAC image"
    processors = os.cpu_count() or 1
    print()
    print(f"a FLAC image (flac -5) of the same album as input; {processors} processors; "
          f"{rounds} rounds; {before} before, {load()} after")
    print()
    print("| command | median wall (s) | median CPU (s) | compared with "
          "| wall-time ratio | CPU-time ratio |")
    print("|---|---|---|---|---|---|")
    rows = [("mutecut raw, FLAC image", decode), ("mutecut WAV, FLAC image", decode),
            (serial, "mutecut --from-cue --flac, FLAC image"),
            (serial, "mutecut --embedded-cue --flac, FLAC image"),
            ("mutecut --from-cue --flac, FLAC image", wave_run)]
    rows += [(f"mutecut --from-cue --flac, {kind}", wave_run) for kind in images]
    if "WavPack image" in images:
        rows += [("mutecut raw, WavPack image", "wvunpack -r IMAGE > /dev/null"),
                 ("mutecut raw, WavPack image without MD5",
                  "wvunpack -r IMAGE without MD5 > /dev/null")]
    for name, base in rows:
        print(f"| {name} | {statistics.median(times[name]):.3f} "
              f"| {statistics.median(cpu_times[name]):.3f} | {base} "
              f"| {show(times, name, base)} | {show(cpu_times, name, base)} |")
    print(f"\ntargets: raw and WAV output at most 1.25x the CPU of the decode; "
          f"at the sheet on every core at least 0.5 x min(processors, 12) = "
          f"{0.5 * min(processors, 12):.1f}x faster in wall time than --jobs=1; "
          f"FLAC from an image at most 1.15x the wall and CPU of the WAV image's run; "
          f"raw from WavPack at most 1.03x wvunpack's CPU")


if __name__ == "__main__":
    main()
