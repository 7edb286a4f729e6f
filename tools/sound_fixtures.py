#!/usr/bin/env python3
"""Builds the Ogg Vorbis fixtures of the audio tests with real tools, and measures audio files.

Usage:
  sound_fixtures.py build FOLDER [--long SECONDS]
  sound_fixtures.py measure FILE CHANNELS CHANNEL [SKIP_FRAMES [FRAMES]]

build: python3 synthesises each sound's PCM (16-bit), keeps it as NAME.wav (written with the wave
module), encodes it with oggenc into NAME.ogg and keeps oggdec -R's decoding as NAME.ref (raw
signed 16-bit little-endian, interleaved). It then cuts each stream into pieces at Ogg page
boundaries where a packet ends (the first piece holds the three header packets and the first
audio pages) and counts the packets each piece completes. manifest.txt has one line per sound:

  NAME CHANNELS RATE REF_FRAMES FILE_BYTES FREQUENCY... | OFFSET:LENGTH:PACKETS ...

with the frequency of each channel's tone (0 for the sweep). With --long, also long.ogg: a
SECONDS-long stereo tone for the decoding benchmark.

measure: reads raw signed 16-bit little-endian interleaved samples, skips SKIP_FRAMES frames, takes
FRAMES frames (all by default) and prints "peak RMS CROSSINGS" of one channel: the peak and RMS in
16-bit units and the zero-crossing pairs per frame (times the rate gives the frequency). Runs of
32 or more exact zeros (a device that was not fed in time plays silence) are left out first, so
an underrun neither adds crossings nor lowers the level.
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


def measure(path, channels, channel, skip, frames):
    data = open(path, "rb").read()
    count = len(data) // 2
    values = struct.unpack("<%dh" % count, data[:count * 2])
    samples = values[channel + skip * channels::channels]
    if frames:
        samples = samples[:frames]
    kept = []
    run = []
    for v in samples:
        if v == 0:
            run.append(v)
            continue
        if len(run) < 32:
            kept.extend(run)
        run = []
        kept.append(v)
    if len(run) < 32:
        kept.extend(run)
    samples = kept
    if not samples:
        print("0 0 0")
        return
    peak = max(abs(v) for v in samples)
    rms = math.sqrt(sum(v * v for v in samples) / len(samples))
    crossings = sum(1 for a, b in zip(samples, samples[1:]) if (a < 0) != (b < 0))
    print("%d %.3f %.8f" % (peak, rms, crossings / 2 / len(samples)))


def main():
    if sys.argv[1] == "build":
        long_seconds = 0
        if "--long" in sys.argv:
            long_seconds = float(sys.argv[sys.argv.index("--long") + 1])
        build(sys.argv[2], long_seconds)
    elif sys.argv[1] == "measure":
        measure(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]) if len(sys.argv) > 5 else 0,
                int(sys.argv[6]) if len(sys.argv) > 6 else 0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
