#!/usr/bin/env python3
"""Checks a recording of the Standalone's output (a WAV of kovra_jack_record).

    check_audio.py FILE.wav --sounds [--on 2,5,9] [--away-from 0,4,7]
    check_audio.py FILE.wav --silent

--sounds: every sample is finite, the RMS is above 0.005; with --on, more than
half of the energy at the equal-tempered notes from C2 to C7 lies on those
pitch classes, and (with --away-from) at least 0.2 more than on those.
--silent: every sample is finite and the peak is below 0.001.
Prints what it measured; exits 0 when the checks pass, 1 otherwise.
"""

import argparse
import math
import struct
import sys


def read_wav(path):
    """The first channel's samples as floats, and the sample rate."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not a RIFF WAVE file")
    pos, fmt, frames = 12, None, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            tag, channels, rate = struct.unpack("<HHI", body[:8])
            bits = struct.unpack("<H", body[14:16])[0]
            if tag == 0xFFFE:
                tag = struct.unpack("<H", body[24:26])[0]
            fmt = (tag, channels, rate, bits)
        elif chunk == b"data":
            frames = body
        pos += 8 + size + (size & 1)
    if fmt is None or frames is None:
        raise ValueError("no fmt or data chunk")
    tag, channels, rate, bits = fmt
    width = bits // 8
    count = len(frames) // width
    if tag == 3 and bits == 32:
        values = struct.unpack("<%df" % count, frames[:count * 4])
    elif tag == 1 and bits == 16:
        values = [v / 32768.0 for v in struct.unpack("<%dh" % count, frames[:count * 2])]
    elif tag == 1 and bits == 32:
        values = [v / 2147483648.0 for v in struct.unpack("<%di" % count, frames[:count * 4])]
    else:
        raise ValueError("unsupported WAV format %d with %d bits" % (tag, bits))
    return list(values[0::channels]), rate


def chroma(samples, rate, length=16384):
    """Energy per pitch class (Goertzel under a Hann window at every note
    from C2 to C7) of the last `length` samples, as fractions of the total."""
    tail = samples[-length:]
    n = len(tail)
    windowed = [s * (0.5 - 0.5 * math.cos(2 * math.pi * i / (n - 1))) for i, s in enumerate(tail)]
    result = [0.0] * 12
    for note in range(36, 97):
        coefficient = 2 * math.cos(2 * math.pi * 440 * 2 ** ((note - 69) / 12) / rate)
        s1 = s2 = 0.0
        for x in windowed:
            s1, s2 = x + coefficient * s1 - s2, s1
        result[note % 12] += s1 * s1 + s2 * s2 - coefficient * s1 * s2
    total = sum(result)
    return [v / total if total > 0 else 0.0 for v in result]


def pitch_classes(text):
    return [int(v) % 12 for v in text.split(",") if v != ""]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("wav")
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--sounds", action="store_true")
    mode.add_argument("--silent", action="store_true")
    parser.add_argument("--on", type=pitch_classes)
    parser.add_argument("--away-from", type=pitch_classes)
    args = parser.parse_args()

    samples, rate = read_wav(args.wav)
    if len(samples) < 16384:
        print("%s: only %d samples" % (args.wav, len(samples)))
        return 1
    finite = all(math.isfinite(s) for s in samples)
    peak = max(abs(s) for s in samples) if finite else float("nan")
    rms = math.sqrt(sum(s * s for s in samples) / len(samples)) if finite else float("nan")
    print("%s: %d samples at %d Hz, finite %s, peak %.4f, RMS %.4f" % (args.wav, len(samples), rate, finite, peak, rms))
    ok = finite

    if args.silent:
        ok = ok and peak < 0.001
    else:
        ok = ok and rms > 0.005
        if ok and args.on:
            spread = chroma(samples, rate)
            on = sum(spread[pc] for pc in set(args.on))
            print("chroma: " + " ".join("%d:%.3f" % (pc, v) for pc, v in enumerate(spread)))
            print("share on %s: %.3f" % (args.on, on))
            ok = on > 0.5
            if args.away_from:
                away = sum(spread[pc] for pc in set(args.away_from))
                print("share on %s: %.3f" % (args.away_from, away))
                ok = ok and on > away + 0.2

    print("passed" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
