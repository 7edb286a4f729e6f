#!/usr/bin/env python3
"""Builds the Ogg Vorbis fixtures of the audio tests with real tools, and measures audio files.

Usage:
  sound_fixtures.py build FOLDER [--long SECONDS]
  sound_fixtures.py archives FOLDER --key PEM
  sound_fixtures.py measure FILE CHANNELS CHANNEL [SKIP_FRAMES [FRAMES]]

build: python3 synthesises each sound's PCM (16-bit), keeps it as NAME.wav (written with the wave
module), encodes it with oggenc into NAME.ogg and keeps oggdec -R's decoding as NAME.ref (raw
signed 16-bit little-endian, interleaved). It then cuts each stream into pieces at Ogg page
boundaries where a packet ends (the first piece holds the three header packets and the first
audio pages) and counts the packets each piece completes. manifest.txt has one line per sound:

  NAME CHANNELS RATE REF_FRAMES FILE_BYTES FREQUENCY... | OFFSET:LENGTH:PACKETS ...

with the frequency of each channel's tone (0 for the sweep). With --long, also long.ogg: a
SECONDS-long stereo tone for the decoding benchmark.

archives: builds the sounds as above, then packs them as sound files into the archive tree that
tools/archive_server.py serves (layout of tools/store_fixtures.py, tree "sounds"):

  whole sound (archive 14, group = sound id)   "HVNA", 4 bytes, frame count, rate, channels, n,
                                               n 8-byte table entries, then the Ogg stream
  streamed sound (archive 40, group = id)      "HVNA", 16 bytes, n, n entries (4 bytes, then the
                                               group id of part i; entry 0 unused), then part 0
  further parts (archive 40)                   the bare Ogg bytes of parts 1 to n-1

(integers big-endian). Streams are cut into three or more parts at Ogg page boundaries where a
packet ends. FOLDER/sounds.txt has one line per packed sound:

  ID KIND NAME CHANNELS RATE FRAMES FREQUENCY AMPLITUDE PARTS

KIND is "whole" or "streamed"; FREQUENCY is channel 0's tone. FOLDER/key.txt is written last.

measure: reads raw signed 16-bit little-endian interleaved samples, skips SKIP_FRAMES frames, takes
FRAMES frames (all by default) and prints "peak RMS CYCLES" of one channel: the peak and RMS in
16-bit units and the tone's cycles per frame (times the rate gives the frequency), from the median
spacing of its rising zero crossings. Runs of three or more exact zeros (a device that was not fed
in time plays silence) are left out first, so an underrun neither lowers the level nor counts as
a period.
"""
import math
import os
import struct
import subprocess
import sys
import wave

# name, channels, rate, seconds, per-channel tone frequencies (None for a sweep), amplitude
SOUNDS = [
    ("tone440-mono-44100", 1, 44100, 6.0, [440.0], 0.5),
    ("tone-stereo-22050", 2, 22050, 6.0, [1000.0, 500.0], 0.4),
    ("tone300-mono-32000", 1, 32000, 3.0, [300.0], 0.6),
    ("sweep-mono-44100", 1, 44100, 3.0, None, 0.5),
]


def synthesise(channels, rate, seconds, tones, amplitude):
    frames = int(rate * seconds)
    out = []
    for j in range(frames):
        t = j / rate
        for c in range(channels):
            if tones is None:
                # A linear sweep from 200 Hz to 2000 Hz.
                phase = 2 * math.pi * (200 * t + 0.5 * (1800 / seconds) * t * t)
            else:
                phase = 2 * math.pi * tones[c] * t
            out.append(int(round(amplitude * 32767 * math.sin(phase))))
    return frames, out


def write_wav(path, channels, rate, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(struct.pack("<%dh" % len(samples), *samples))


def ogg_pages(data):
    """Yields (offset, length, lacing values) of each Ogg page."""
    position = 0
    while position + 27 <= len(data):
        if data[position:position + 4] != b"OggS":
            raise ValueError("not an Ogg page at %d" % position)
        segments = data[position + 26]
        lacing = list(data[position + 27:position + 27 + segments])
        length = 27 + segments + sum(lacing)
        yield position, length, lacing
        position += length


def cut_pieces(data, target=1):
    """Pieces end at page boundaries where a packet ends; the first holds the headers."""
    pieces = []
    start = 0
    packets = 0
    total_packets = 0
    for offset, length, lacing in ogg_pages(data):
        ended = sum(1 for v in lacing if v < 255)
        packets += ended
        total_packets += ended
        end = offset + length
        closes_packet = bool(lacing) and lacing[-1] < 255
        # The three header packets and at least one audio packet go in the first piece.
        if closes_packet and end - start >= target and total_packets > 4:
            pieces.append((start, end - start, packets))
            start = end
            packets = 0
    if start < len(data):
        pieces.append((start, len(data) - start, packets))
    return pieces


def build(folder, long_seconds):
    os.makedirs(folder, exist_ok=True)
    lines = []
    for name, channels, rate, seconds, tones, amplitude in SOUNDS:
        frames, samples = synthesise(channels, rate, seconds, tones, amplitude)
        wav = os.path.join(folder, name + ".wav")
        ogg = os.path.join(folder, name + ".ogg")
        ref = os.path.join(folder, name + ".ref")
        write_wav(wav, channels, rate, samples)
        subprocess.run(["oggenc", "-Q", "-q", "5", "-o", ogg, wav], check=True)
        subprocess.run(["oggdec", "-Q", "-R", "-o", ref, ogg], check=True)
        data = open(ogg, "rb").read()
        ref_frames = os.path.getsize(ref) // (2 * channels)
        pieces = cut_pieces(data)
        assert sum(p[1] for p in pieces) == len(data)
        freqs = " ".join("%g" % f for f in (tones or [0.0] * channels))
        lines.append("%s %d %d %d %d %s | %s" % (
            name, channels, rate, ref_frames, len(data), freqs,
            " ".join("%d:%d:%d" % p for p in pieces)))
    if long_seconds:
        frames, samples = synthesise(2, 44100, long_seconds, [440.0, 660.0], 0.5)
        wav = os.path.join(folder, "long.wav")
        write_wav(wav, 2, 44100, samples)
        subprocess.run(["oggenc", "-Q", "-q", "5", "-o", os.path.join(folder, "long.ogg"), wav], check=True)
        os.remove(wav)
    with open(os.path.join(folder, "manifest.txt"), "w") as out:
        out.write("\n".join(lines) + "\n")


# Packed sounds: id, kind, fixture name. Id 5 is packed both ways, so one id has two files.
PACKED = [
    (5, "whole", "tone440-mono-44100"),
    (6, "whole", "tone-stereo-22050"),
    (5, "streamed", "tone440-mono-44100"),
    (7, "streamed", "tone-stereo-22050"),
]
WHOLE_ARCHIVE = 14
STREAMED_ARCHIVE = 40
# Group ids of the further parts of streamed sounds start here.
FIRST_PART_GROUP = 1000


def whole_sound_file(frames, rate, channels, ogg, table_entries=2):
    """A whole sound: the header, a table the client skips, then the encoded stream."""
    header = b"HVNA" + struct.pack(">IIIII", 0x01020304, frames, rate, channels, table_entries)
    table = b"".join(struct.pack(">II", 0xAAAA0000 + i, 0xBBBB0000 + i) for i in range(table_entries))
    return header + table + ogg


def streamed_sound_files(ogg, part_groups):
    """A streamed sound cut into at least three parts at packet-ending page boundaries: the first
    file (header, part table, part 0) and the bare bytes of each further part."""
    pieces = cut_pieces(ogg)
    assert len(pieces) >= 3, "a stream too short for three parts"
    count = len(pieces)
    table = b"".join(struct.pack(">II", 0xCCCC0000 + i, 0xFFFFFFFF if i == 0 else part_groups[i - 1])
                     for i in range(count))
    first = b"HVNA" + b"\x00" * 16 + struct.pack(">I", count) + table
    first += ogg[pieces[0][0]:pieces[0][0] + pieces[0][1]]
    rest = [ogg[offset:offset + length] for offset, length, _ in pieces[1:]]
    return first, rest


def archives(folder, key_path):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import archive_fixtures as af
    import store_fixtures as sf

    build(folder, 0)
    manifest = {}
    for line in open(os.path.join(folder, "manifest.txt")):
        words = line.split()
        manifest[words[0]] = words
    tree = sf.Tree()
    lines = []
    next_part = FIRST_PART_GROUP
    for sound_id, kind, name in PACKED:
        words = manifest[name]
        channels, rate, frames = int(words[1]), int(words[2]), int(words[3])
        frequency = float(words[5])
        amplitude = [s for s in SOUNDS if s[0] == name][0][5]
        ogg = open(os.path.join(folder, name + ".ogg"), "rb").read()
        if kind == "whole":
            tree.add_group(WHOLE_ARCHIVE, sound_id, [whole_sound_file(frames, rate, channels, ogg)], "gzip", 1)
            parts = 1
        else:
            groups = list(range(next_part, next_part + 64))
            first, rest = streamed_sound_files(ogg, groups)
            tree.add_group(STREAMED_ARCHIVE, sound_id, [first], "stored", 1)
            for group, data in zip(groups, rest):
                tree.add_group(STREAMED_ARCHIVE, group, [data], "stored", 1)
            next_part += len(rest)
            parts = 1 + len(rest)
        lines.append("%d %s %s %d %d %d %g %g %d" % (sound_id, kind, name, channels, rate, frames, frequency,
                                                     amplitude, parts))
    # The master index lists archives by position: every archive up to the highest one is present.
    for archive in range(STREAMED_ARCHIVE + 1):
        tree.groups.setdefault(archive, [])
    key = af.RsaKey.load_or_generate(key_path)
    tree.write(folder, "sounds", key)
    with open(os.path.join(folder, "sounds.txt"), "w") as out:
        out.write("\n".join(lines) + "\n")
    af.write_output_last(os.path.join(folder, "key.txt"), "%x %x\n" % (key.public_exponent, key.modulus))


GAP_ZEROS = 3


def measure(path, channels, channel, skip, frames):
    """Prints peak, RMS and the tone's cycles per sample of one channel.

    A device that runs short of mixed sound writes silence, so runs of three
    or more zeros are gaps (a tone at any level the tests play crosses zero far
    too steeply to hold it for three samples): they are left out, and the
    signal is cut there rather than joined, since joining two phases makes
    crossings that are not in the sound. A shorter zero run keeps the sign
    before it.
    """
    data = open(path, "rb").read()
    count = len(data) // 2
    values = struct.unpack("<%dh" % count, data[:count * 2])
    samples = values[channel + skip * channels::channels]
    if frames:
        samples = samples[:frames]
    segments = []
    segment = []
    run = []
    for v in samples:
        if v == 0:
            run.append(v)
            continue
        if len(run) < GAP_ZEROS:
            segment.extend(run)
        elif segment:
            segments.append(segment)
            segment = []
        run = []
        segment.append(v)
    if len(run) < GAP_ZEROS:
        segment.extend(run)
    if segment:
        segments.append(segment)
    kept = [v for part in segments for v in part]
    if not kept:
        print("0 0 0")
        return
    peak = max(abs(v) for v in kept)
    rms = math.sqrt(sum(v * v for v in kept) / len(kept))
    print("%d %.3f %.8f" % (peak, rms, cycles_per_sample(segments)))


def cycles_per_sample(segments):
    """The tone's frequency in cycles per sample, from the median spacing of its rising zero
    crossings (placed between samples by linear interpolation).

    A loaded machine can leave a jump in the played sound where no silence marks it (a decoder
    that starts again at the next whole page). Counting crossings over the window counts every
    such jump as extra cycles; the median spacing is still the tone's own period as long as
    most periods played whole, and a wrong pitch moves it all the same.
    """
    periods = []
    for part in segments:
        previous = None
        last = None
        for i, v in enumerate(part):
            if v == 0:
                continue
            if last is not None and last[1] < 0 < v:
                # Linear interpolation between the last negative sample and this one.
                at = last[0] + (i - last[0]) * (-last[1]) / (v - last[1])
                if previous is not None:
                    periods.append(at - previous)
                previous = at
            last = (i, v)
    if not periods:
        return 0.0
    periods.sort()
    middle = len(periods) // 2
    median = periods[middle] if len(periods) % 2 else (periods[middle - 1] + periods[middle]) / 2
    return 1.0 / median


def main():
    if sys.argv[1] == "build":
        long_seconds = 0
        if "--long" in sys.argv:
            long_seconds = float(sys.argv[sys.argv.index("--long") + 1])
        build(sys.argv[2], long_seconds)
    elif sys.argv[1] == "archives":
        archives(sys.argv[2], sys.argv[sys.argv.index("--key") + 1])
    elif sys.argv[1] == "measure":
        measure(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]) if len(sys.argv) > 5 else 0,
                int(sys.argv[6]) if len(sys.argv) > 6 else 0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
