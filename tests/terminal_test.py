"""Progress on standard error, seen from outside: the tool run under a
pseudo-terminal on a slow pipe, on a regular file whose reads strace slows
down, and without a terminal; and a failure's cause line on a terminal.
    terminal_test.py MUTECUT
Exits 0 when all is right, 77 when no pseudo-terminal can be had."""
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import wave

MUTECUT = sys.argv[1]
FRAME = 2352
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def album():
    """Three tracks of 200 frames of non-zero audio, 5 silent frames apart."""
    tracks = []
    for track in range(3):
        frame = bytes((track * 7 + i) % 251 + 1 for i in range(FRAME))
        tracks.append(frame * 200)
    return (bytes(FRAME) * 5).join(tracks)


def feed_slowly(pipe, data, pieces=25, pause=0.08):
    """Writes `data` in `pieces` parts, pausing after each: about 2 s."""
    step = -(-len(data) // pieces)
    for at in range(0, len(data), step):
        pipe.write(data[at:at + step])
        pipe.flush()
        time.sleep(pause)
    pipe.close()


def open_terminal(columns=None):
    """A pseudo-terminal (master, slave), `columns` wide when given."""
    master, slave = pty.openpty()
    if columns is not None:
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    return master, slave


def read_all(master):
    """What the terminal receives until the other side is closed."""
    seen = b""
    while True:
        try:
            got = os.read(master, 65536)
        except OSError:  # the other side is closed
            break
        if not got:
            break
        seen += got
    os.close(master)
    return seen


def run(args, folder, data=None, terminal=False, wrapper=(), columns=None):
    """Runs the tool; standard output and error go to one pseudo-terminal
    when `terminal` (`columns` wide when given), else to pipes. Gives
    (status, out, err), with what the terminal received in `out` and `err`
    empty in the first case."""
    stdin = subprocess.PIPE if data is not None else subprocess.DEVNULL
    if terminal:
        master, slave = open_terminal(columns)
        child = subprocess.Popen([*wrapper, MUTECUT, *args], cwd=folder, stdin=stdin,
                                 stdout=slave, stderr=slave)
        os.close(slave)
    else:
        child = subprocess.Popen([*wrapper, MUTECUT, *args], cwd=folder, stdin=stdin,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    feeder = None
    if data is not None:
        feeder = threading.Thread(target=feed_slowly, args=(child.stdin, data))
        feeder.start()
    if terminal:
        seen = read_all(master)
        status = child.wait()
        out, err = seen, b""
    else:
        # Not communicate(): it would close standard input under the feeder.
        taken = {}
        readers = [threading.Thread(target=lambda n, f: taken.update({n: f.read()}),
                                    args=(name, stream))
                   for name, stream in (("out", child.stdout), ("err", child.stderr))]
        for reader in readers:
            reader.start()
        for reader in readers:
            reader.join()
        status = child.wait()
        out, err = taken["out"], taken["err"]
    if feeder is not None:
        feeder.join()
    return status, out, err


def screen(received):
    """What a terminal shows after `received`: carriage returns, line ends
    and erase-to-end-of-line acted on, as a list of lines."""
    lines, row, column = [""], 0, 0
    text = received.decode()
    at = 0
    while at < len(text):
        if text.startswith("\x1b[K", at):
            lines[row] = lines[row][:column]
            at += 3
            continue
        char = text[at]
        at += 1
        if char == "\r":
            column = 0
        elif char == "\n":
            row += 1
            column = 0
            if row == len(lines):
                lines.append("")
        else:
            line = lines[row].ljust(column)
            lines[row] = line[:column] + char + line[column + 1:]
            column += 1
    return [line for line in lines if line] if lines[-1] == "" else lines


def draws(received):
    """Each redrawn progress line: the text after a carriage return, up to
    the erase that ends it."""
    return re.findall(r"\r([^\r\n\x1b]+)\x1b\[K", received.decode())


def seconds(figure):
    minutes, secs = figure.split(":")[-2:]
    return int(minutes) * 60 + int(secs)


def files_of(folder):
    return {name: open(os.path.join(folder, name), "rb").read()
            for name in sorted(os.listdir(folder)) if name.startswith("t")}


def plain_run(data):
    """The files and standard output of the same split with no terminal and
    no option, from a regular file."""
    folder = tempfile.mkdtemp()
    with open(os.path.join(folder, "in.raw"), "wb") as f:
        f.write(data)
    status, out, err = run(["in.raw", "t", "WAV"], folder)
    check(status == 0 and err == b"", "plain run: %d %r" % (status, err))
    files = files_of(folder)
    shutil.rmtree(folder)
    return out, files


def terminal_on_a_slow_pipe(data, plain_out, plain_files):
    folder = tempfile.mkdtemp()
    status, seen, _ = run(["-", "t", "WAV"], folder, data, terminal=True)
    check(status == 0, "pipe on a terminal: status %d" % status)
    lines = draws(seen)
    check(len(lines) >= 3, "pipe on a terminal: %d redraws" % len(lines))
    # A pipe's length is not known: the audio done, the speed, the file.
    shape = re.compile(r"\d+:\d\d  \d+\.\dx real time  t00[1-3]\.wav$")
    check(all(shape.match(line) for line in lines), "pipe on a terminal: %r" % lines[:3])
    done = [seconds(line.split()[0]) for line in lines]
    check(done == sorted(done) and done[-1] > done[0], "figures do not rise: %r" % done)
    # Only the name lines stay, as without a terminal.
    shown = screen(seen)
    check(shown == plain_out.decode().splitlines(), "terminal keeps %r" % shown)
    check(files_of(folder) == plain_files, "pipe on a terminal: other files")
    shutil.rmtree(folder)


def narrow_terminal(data):
    """On a terminal 40 columns wide the line keeps to 39, so that it never
    wraps and is redrawn in place; the name lines stay whole."""
    folder = tempfile.mkdtemp()
    base = "a_base_name_longer_than_the_terminal_is_wide"
    status, seen, _ = run(["-", base], folder, data, terminal=True, columns=40)
    lines = draws(seen)
    check(status == 0 and len(lines) >= 3, "40 columns: %d, %d redraws" % (status, len(lines)))
    check(all(len(line) <= 39 for line in lines), "40 columns: %r" % lines[:3])
    check(screen(seen) == ["%s.%03d:" % (base, n) for n in (1, 2, 3)],
          "40 columns keeps %r" % screen(seen))
    shutil.rmtree(folder)


def write_wave(path, data):
    """`data` as the audio of a CD-audio WAVE file, by Python's wave."""
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(44100)
        out.writeframes(data)


def wave_on_a_slow_pipe(data):
    """A WAVE header on a pipe gives the length of its data chunk: the
    share done and the time left, as for a regular file."""
    folder = tempfile.mkdtemp()
    write_wave(os.path.join(folder, "in.wav"), data)
    with open(os.path.join(folder, "in.wav"), "rb") as f:
        wave_bytes = f.read()
    _, plain_out, _ = run(["in.wav", "t", "WAV"], folder)
    status, seen, _ = run(["-", "t", "WAV"], folder, wave_bytes, terminal=True)
    lines = draws(seen)
    shape = re.compile(r"\d+%  \d+:\d\d of 0:08  \d+\.\dx real time(  \d+:\d\d left)?  "
                       r"t00[1-3]\.wav$")
    check(status == 0 and len(lines) >= 3, "WAVE on a pipe: %d, %d redraws" % (status, len(lines)))
    check(all(shape.match(line) for line in lines), "WAVE on a pipe: %r" % lines[:3])
    check(screen(seen) == plain_out.decode().splitlines(), "WAVE on a pipe keeps %r" % screen(seen))
    shutil.rmtree(folder)


def terminal_on_a_slowed_file(data):
    """A regular file's length is known: the share done and the time left."""
    if shutil.which("strace") is None:
        return
    folder = tempfile.mkdtemp()
    with open(os.path.join(folder, "in.raw"), "wb") as f:
        f.write(data)
    # The leak checker of a sanitized build cannot work under ptrace. A run
    # with an option reads in blocks of 256 KiB: each read is slowed by
    # 0.2 s, for a few redraws 0.1 s apart.
    wrapper = ["env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-o", "/dev/null", "-e",
               "inject=read:delay_exit=200000"]
    status, seen, _ = run(["--dir=out", "in.raw", "t", "WAV"], folder, terminal=True,
                          wrapper=wrapper)
    check(status == 0, "file on a terminal: status %d" % status)
    lines = draws(seen)
    check(len(lines) >= 3, "file on a terminal: %d redraws" % len(lines))
    shape = re.compile(r"(\d+)%  \d+:\d\d of 0:08  \d+\.\dx real time(  \d+:\d\d left)?  "
                       r"out/t00[1-3]\.wav$")
    matches = [shape.match(line) for line in lines]
    check(all(matches), "file on a terminal: %r" % lines[:3])
    if all(matches):
        shares = [int(m.group(1)) for m in matches]
        check(shares == sorted(shares) and shares[-1] > shares[0], "shares %r" % shares)
        check(any(m.group(2) for m in matches), "no time left shown")
    check(screen(seen) == ["out/t001.wav:", "out/t002.wav:", "out/t003.wav:"],
          "file on a terminal keeps %r" % screen(seen))
    # FLAC files encoded at once, their reads by position slowed: the
    # encoders' progress, and the name lines alone at the end.
    flac_wrapper = wrapper[:2] + ["strace", "-f", "-o", "/dev/null", "-e",
                                  "inject=pread64:delay_exit=100000"]
    status, seen, _ = run(["--flac", "--jobs=1", "in.raw", "t"], folder, terminal=True,
                          wrapper=flac_wrapper)
    lines = draws(seen)
    check(status == 0 and len(lines) >= 3, "--flac: %d, %d redraws" % (status, len(lines)))
    check(all(re.search(r"  t00[1-3]\.flac$", line) for line in lines), "--flac: %r" % lines[:3])
    check(screen(seen) == ["t001.flac:", "t002.flac:", "t003.flac:"],
          "--flac keeps %r" % screen(seen))
    # One file encoded at once, its two reads slowed by 0.5 s: redrawn
    # while the encoder works, erased for a new file's name, before the
    # name line and at the end, but never while the same file is written
    # (the line would flicker and stand blank).
    with open(os.path.join(folder, "one.raw"), "wb") as f:
        f.write(data.replace(bytes(FRAME) * 5, b""))
    slower = flac_wrapper[:-1] + ["inject=pread64:delay_exit=500000"]
    status, seen, _ = run(["--flac", "--jobs=1", "one.raw", "one"], folder, terminal=True,
                          wrapper=slower)
    erased = seen.count(b"\r\x1b[K")
    check(status == 0 and len(draws(seen)) >= 3 and erased <= 3,
          "one FLAC file: %d, %d redraws, %d erases" % (status, len(draws(seen)), erased))
    # The dry run's listing lines stay whole, the JSON document too.
    for extra in ([], ["--checksums", "--json"]):
        args = ["--list", *extra, "in.raw", "t", "WAV"]
        _, listing, _ = run(args, folder)
        status, seen, _ = run(args, folder, terminal=True, wrapper=wrapper)
        check(status == 0 and len(draws(seen)) >= 3, "%r: %d redraws" % (args, len(draws(seen))))
        check(screen(seen) == listing.decode().splitlines(), "%r keeps %r" % (args, screen(seen)))
    shutil.rmtree(folder)


def image_on_a_terminal(data):
    """A FLAC or WavPack image's length is its samples, as STREAMINFO or
    the WavPack header states them, not its compressed size: the share
    done and the audio's length, from a file whose reads strace slows down
    and from a slow pipe. A FLAC stream that states no length (encoded
    from a pipe) shows the audio done and the speed alone."""
    if shutil.which("flac") is None or shutil.which("wavpack") is None:
        return
    folder = tempfile.mkdtemp()
    write_wave(os.path.join(folder, "in.wav"), data)
    with open(os.path.join(folder, "in.raw"), "wb") as f:
        f.write(data)
    subprocess.run("flac -s in.wav -o in.flac && wavpack -q in.wav -o in.wv && "
                   "cat in.raw | flac -s --force-raw-format --endian=little --sign=signed "
                   "--channels=2 --bps=16 --sample-rate=44100 - -c > stream.flac",
                   shell=True, cwd=folder, check=True, stderr=subprocess.DEVNULL)
    known = re.compile(r"(\d+)%  \d+:\d\d of 0:08  \d+\.\dx real time(  \d+:\d\d left)?  "
                       r"t00[1-3]\.wav$")
    unknown = re.compile(r"\d+:\d\d  \d+\.\dx real time  t00[1-3]\.wav$")
    # An image is read by position, in small blocks on the plain command
    # line: a hundred reads or so, each slowed by 15 ms.
    wrapper = ["env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-o", "/dev/null", "-e",
               "inject=pread64:delay_exit=15000"]
    for image, shape, ways in (("in.flac", known, ("pipe", "file")), ("in.wv", known, ("file",)),
                               ("stream.flac", unknown, ("pipe",))):
        with open(os.path.join(folder, image), "rb") as f:
            image_bytes = f.read()
        _, plain_out, _ = run([image, "t", "WAV"], folder)
        runs = []
        if "pipe" in ways:
            runs.append(("pipe", run(["-", "t", "WAV"], folder, image_bytes, terminal=True)))
        if "file" in ways and shutil.which("strace") is not None:
            runs.append(("file", run([image, "t", "WAV"], folder, terminal=True, wrapper=wrapper)))
        for how, (status, seen, _) in runs:
            lines = draws(seen)
            what = "%s from a %s" % (image, how)
            check(status == 0 and len(lines) >= 2, "%s: %d, %d redraws" % (what, status, len(lines)))
            check(all(shape.match(line) for line in lines), "%s: %r" % (what, lines[:3]))
            check(screen(seen) == plain_out.decode().splitlines(), "%s keeps %r" % (what, screen(seen)))
    # FLAC files encoded at once: the encoders' progress alone, rising,
    # not the pass that finds the cuts and then the encoders from 0. Each
    # thread's first five reads by position (the pass's, in large blocks,
    # then the encoder's) are slowed by 0.25 s.
    if shutil.which("strace") is not None:
        flac_wrapper = wrapper[:2] + ["strace", "-f", "-o", "/dev/null", "-e",
                                      "inject=pread64:delay_exit=250000:when=1..5"]
        status, seen, _ = run(["--flac", "--jobs=1", "in.flac", "t"], folder, terminal=True,
                              wrapper=flac_wrapper)
        lines = draws(seen)
        flac_shape = re.compile(r"(\d+)%  \d+:\d\d of 0:08  \d+\.\dx real time(  \d+:\d\d left)?  "
                                r"t00[1-3]\.flac$")
        matches = [flac_shape.match(line) for line in lines]
        check(status == 0 and len(lines) >= 2 and all(matches), "--flac image: %r" % lines[:3])
        if all(matches):
            shares = [int(m.group(1)) for m in matches]
            check(shares == sorted(shares), "--flac image: shares %r" % shares)
    shutil.rmtree(folder)


def long_names_on_a_narrow_terminal(data):
    """A name wider than the terminal leaves room for its end: its middle
    is left out, and the line never wraps."""
    folder = tempfile.mkdtemp()
    pattern = "a folder named after a rather long album title/%n - and a long track title"
    status, seen, _ = run(["--template", "--dir=out", "-", pattern, "WAV"], folder, data,
                          terminal=True, columns=60)
    lines = draws(seen)
    check(status == 0 and len(lines) >= 3, "narrow terminal: %d, %d redraws" % (status, len(lines)))
    shape = re.compile(r"\d+:\d\d  \d+\.\dx real time  out/a fol.+\.\.\..+ track title\.wav$")
    check(all(shape.match(line) and len(line) <= 59 for line in lines),
          "narrow terminal: %r" % lines[:3])
    shown = screen(seen)
    check(all(line.endswith(" - and a long track title.wav:") for line in shown),
          "narrow terminal keeps %r" % shown)
    shutil.rmtree(folder)


def interrupted_on_a_terminal(data):
    """SIGINT, SIGTERM or SIGHUP ends the run, and the progress line goes
    with it: the terminal keeps the name lines alone."""
    for signal_number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        folder = tempfile.mkdtemp()
        master, slave = open_terminal()
        child = subprocess.Popen([MUTECUT, "-", "t", "WAV"], cwd=folder, stdin=subprocess.PIPE,
                                 stdout=slave, stderr=slave)
        os.close(slave)
        # Fed a little at a time until a line is drawn, never to the end.
        seen, at, step = b"", 0, len(data) // 40
        while b"\x1b[K" not in seen and at + step < len(data):
            child.stdin.write(data[at:at + step])
            child.stdin.flush()
            at += step
            while select.select([master], [], [], 0.05)[0]:
                seen += os.read(master, 65536)
        child.send_signal(signal_number)
        seen += read_all(master)
        status = child.wait()
        try:
            child.stdin.close()
        except BrokenPipeError:
            pass
        shown = screen(seen)
        check(status == -signal_number, "signal %d: status %d" % (signal_number, status))
        check(len(draws(seen)) >= 1 and all(line.endswith(".wav:") for line in shown),
              "signal %d leaves %r" % (signal_number, shown))
        shutil.rmtree(folder)


def without_a_terminal(data, plain_out, plain_files):
    for args, wanted in ((["-", "t", "WAV"], "nothing"), (["--progress", "-", "t", "WAV"], "lines")):
        folder = tempfile.mkdtemp()
        status, out, err = run(args, folder, data)
        check(status == 0 and out == plain_out, "%r: %d %r" % (args, status, out))
        check(files_of(folder) == plain_files, "%r: other files" % args)
        if wanted == "nothing":
            check(err == b"", "no terminal, yet standard error holds %r" % err)
        else:
            lines = err.decode().split("\n")
            shape = re.compile(r"\d+:\d\d  \d+\.\dx real time  t00[1-3]\.wav$")
            check(lines[-1] == "" and len(lines) >= 2, "--progress: %r" % err)
            check(all(shape.match(line) for line in lines[:-1]), "--progress: %r" % err)
            check(b"\r" not in err and b"\x1b" not in err, "--progress redraws: %r" % err)
        shutil.rmtree(folder)


def turned_off_on_a_terminal(data, plain_out):
    folder = tempfile.mkdtemp()
    status, seen, _ = run(["--no-progress", "-", "t", "WAV"], folder, data, terminal=True)
    check(status == 0 and seen == plain_out.replace(b"\n", b"\r\n"),
          "--no-progress on a terminal: %r" % seen[:200])
    shutil.rmtree(folder)


def failure_on_a_terminal():
    """The plain command line gives the cause line too when standard error
    is a terminal; without one, the fixed line alone."""
    folder = tempfile.mkdtemp()
    status, seen, _ = run(["gone.raw", "t"], folder, terminal=True)
    check(status == 255 and screen(seen) == ["can't open gone.raw",
                                             "gone.raw: No such file or directory"],
          "a failure on a terminal shows %r" % screen(seen))
    status, out, err = run(["gone.raw", "t"], folder)
    check(status == 255 and err == b"can't open gone.raw\n", "without a terminal: %r" % err)
    shutil.rmtree(folder)


def main():
    try:
        os.close(pty.openpty()[0])
    except OSError:
        print("no pseudo-terminal")
        return 77
    data = album()
    plain_out, plain_files = plain_run(data)
    terminal_on_a_slow_pipe(data, plain_out, plain_files)
    narrow_terminal(data)
    wave_on_a_slow_pipe(data)
    terminal_on_a_slowed_file(data)
    image_on_a_terminal(data)
    long_names_on_a_narrow_terminal(data)
    interrupted_on_a_terminal(data)
    without_a_terminal(data, plain_out, plain_files)
    turned_off_on_a_terminal(data, plain_out)
    failure_on_a_terminal()
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


sys.exit(main())
