"""Builds an AccurateRip dBAR response for the tests, from the format as
the server gives it and from sums computed apart from mutecut: each
track's v1 or v2 sum by whipper's accuraterip-checksum on the track as a
WAV file, and its frame-450 sum here.

make_dbar.py IMAGE OUT VERSION CONFIDENCE LEAD_OUT START...

IMAGE is the disc's audio as raw little-endian CD samples, STARTs its
tracks' first frames and LEAD_OUT its length in frames; the response is
added to OUT (made if missing) and the disc's ID printed, NNN-id1-id2-freedb.
VERSION is v1, v2, other (a v1 response of a disc whose IDs differ) or
wrong (v1 sums each one off, the frame-450 sums right)."""
import os
import struct
import subprocess
import sys
import tempfile
import wave

image = open(sys.argv[1], 'rb').read()
out, version, confidence = sys.argv[2], sys.argv[3], int(sys.argv[4])
lead_out = int(sys.argv[5])
starts = [int(x) for x in sys.argv[6:]]
count = len(starts)
ends = starts[1:] + [lead_out]

# The disc's IDs as AccurateRip and freedb define them, from frame 0.
id1 = (sum(starts) + lead_out) & 0xFFFFFFFF
id2 = (sum(max(s, 1) * (i + 1) for i, s in enumerate(starts)) + lead_out * (count + 1)) & 0xFFFFFFFF
seconds = [(s + 150) // 75 for s in starts]
digit_sum = sum(sum(int(c) for c in str(s)) for s in seconds)
freedb = (digit_sum % 255) << 24 | ((lead_out + 150) // 75 - seconds[0]) << 8 | count
wrong = version == 'wrong'
if version == 'other':
    id1, id2 = id1 + 1, id2 + 1
if version in ('other', 'wrong'):
    version = 'v1'

entries = b''
with tempfile.TemporaryDirectory() as folder:
    for i in range(count):
        pcm = image[starts[i] * 2352:ends[i] * 2352]
        name = os.path.join(folder, 'track.wav')
        track = wave.open(name, 'wb')
        track.setnchannels(2)
        track.setsampwidth(2)
        track.setframerate(44100)
        track.writeframes(pcm)
        track.close()
        sum_text = subprocess.run(
            ['accuraterip-checksum', '--accuraterip-' + version, name, str(i + 1), str(count)],
            capture_output=True, text=True, check=True).stdout.strip()
        # Frame 450's 588 samples as 32-bit words, weighted 1 to 588.
        words = struct.unpack_from('<588I', pcm, 450 * 2352)
        frame450 = sum((k + 1) * word for k, word in enumerate(words)) & 0xFFFFFFFF
        entries += struct.pack('<BII', confidence, int(sum_text, 16) ^ wrong, frame450)
with open(out, 'ab') as response:
    response.write(struct.pack('<BIII', count, id1, id2, freedb) + entries)
print('%03d-%08x-%08x-%08x' % (count, id1, id2, freedb))
