#!/usr/bin/env python3
"""The tune's figures beside other modules', measured the same way on renders of the player tool.

    bench/tune_figures.py [--play PLAYER] [--card gus] [--score assets/score] [--spectrograms DIR]
                          SHOW.dat [MODULE...]

Every file is rendered with `zindelor-play --wav` (the whole song, at most --seconds) and gets:
  LRA        loudness range in LU (ffmpeg's ebur128 filter)
  corr       left/right correlation of the samples (1 for a mono card)
  150-500    share of the energy between 150 and 500 Hz, in percent (sox's sinc band-pass)
  0.5-2k     the same between 0.5 and 2 kHz
The first file is the show's module, cut where the show goes black; with the score's order and
sync lines (which name each order position's pattern) it also gets:
  brk-beat   loudness of the breakdown (the patterns before the bounce that start with "orbit"
             or "ellipse") under that of the beat (the patterns named "bounce...")
  hit        how far the flash and impact hits (first rows of "flash" and "circle") rise over
             the bar before them: the loudest 100 ms in the 400 ms after the row, in dB over the
             bar's mean
  snare      the same rise for the snare hits of the beat (channel 2's note starts), the median
  sn-kick    the snare's level under the kick's: each one soloed, the loudest 50 ms of each hit
             in the beat, the medians
  ending     seconds from the last loud moment (the last 100 ms within 3 dB of the loudest of the
             last 8 s) until the sound has fallen 40 dB under that loudest, or until black
Needs sox and ffmpeg. With --spectrograms DIR it writes sox's spectrogram of each render there.
"""
import argparse
import array
import math
import os
import re
import statistics
import subprocess
import sys
import tempfile

ENVELOPE_RATE = 11025


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw)


def render(play, card, module, wav, seconds=None, solo=None):
    cmd = [play, module, "--card", card, "--wav", wav]
    if seconds is not None:
        cmd += ["--seconds", f"{seconds:.3f}"]
    if solo is not None:
        cmd += ["--solo", str(solo)]
    run(cmd)


def mean_square(wav, effects):
    """Mean square (full scale 1) of the mono mix of `wav` after sox `effects`."""
    out = run(["sox", wav, "-n"] + effects + ["stats"]).stderr
    m = re.search(r"RMS lev dB\s+(-?[\d.]+|-inf)", out)
    if not m or m.group(1) == "-inf":
        return 0.0
    return 10 ** (float(m.group(1)) / 10)


def channels(wav):
    return int(run(["soxi", "-c", wav]).stdout)


def mono(wav):
    """sox effects for the mix of both sides (a mono render is its own mix)."""
    return ["remix", "1v0.5,2v0.5"] if channels(wav) == 2 else []


def correlation(wav):
    if channels(wav) == 1:
        return 1.0
    left = mean_square(wav, ["remix", "1"])
    right = mean_square(wav, ["remix", "2"])
    both = mean_square(wav, ["remix", "1v1,2v1"])
    return (both - left - right) / (2 * math.sqrt(left * right))


def band_share(wav, low, high):
    whole = mean_square(wav, mono(wav) + ["sinc", "20"])
    band = mean_square(wav, mono(wav) + ["sinc", f"{low}-{high}"])
    return 100 * band / whole


def loudness_range(wav):
    out = run(["ffmpeg", "-nostats", "-hide_banner", "-i", wav, "-af", "ebur128", "-f", "null", "-"]).stderr
    summary = out[out.rfind("Summary:"):]
    return float(re.search(r"LRA:\s+(-?[\d.]+) LU", summary).group(1))


def envelope(wav):
    """The mono mix at ENVELOPE_RATE as floats, and the running sum of its squares."""
    raw = subprocess.run(["sox", wav, "-t", "raw", "-r", str(ENVELOPE_RATE), "-e", "signed", "-b", "16", "-c", "1",
                          "-"] + mono(wav), check=True, capture_output=True).stdout
    samples = array.array("h", raw)
    if sys.byteorder != "little":
        samples.byteswap()
    squares = [0.0]
    total = 0.0
    for s in samples:
        total += (s / 32768.0) ** 2
        squares.append(total)
    return squares


def level_db(squares, t0, t1):
    a = max(0, int(t0 * ENVELOPE_RATE))
    b = min(len(squares) - 1, int(t1 * ENVELOPE_RATE))
    if b <= a:
        return -120.0
    ms = (squares[b] - squares[a]) / (b - a)
    return 10 * math.log10(ms) if ms > 0 else -120.0


def loudest_window(squares, t0, t1, width, step=0.005):
    best = -120.0
    t = t0
    while t + width <= t1:
        best = max(best, level_db(squares, t, t + width))
        t += step
    return best


class SongTimes:
    """Each tick's start in song seconds and what it plays, from the tool's trace."""

    def __init__(self, play, module):
        self.ticks = []  # (seconds, order, row, tick, starts: set of channels)
        t = 0.0
        for line in run([play, module, "--trace"]).stdout.splitlines():
            if line.startswith("#"):
                continue
            head, *voices = line.split("|")
            order, row, tick, _speed, tempo = (int(x) for x in head.split())
            starts = {c for c, v in enumerate(voices) if v.strip() and "S" in v.split()[-1]}
            self.ticks.append((t, order, row, tick, starts))
            t += 2.5 / tempo

    def order_start(self, order):
        return next(t for t, o, r, k, _ in self.ticks if o == order and r == 0 and k == 0)

    def order_end(self, order):
        inside = [i for i, x in enumerate(self.ticks) if x[1] == order]
        last = inside[-1]
        return self.ticks[last + 1][0] if last + 1 < len(self.ticks) else self.ticks[last][0]

    def note_starts(self, channel, t0, t1):
        return [t for t, _, _, k, s in self.ticks if t0 <= t < t1 and channel in s]

    def row_seconds(self, order):
        rows = [t for t, o, r, k, _ in self.ticks if o == order and k == 0]
        return (rows[-1] - rows[0]) / (len(rows) - 1)


def score_layout(score_dir):
    """The pattern name at each order position and the position each sync event starts."""
    names, syncs = [], {}
    for f in sorted(os.listdir(score_dir)):
        if not f.endswith(".txt"):
            continue
        for line in open(os.path.join(score_dir, f)):
            words = line.split("#")[0].split() if not line.lstrip().startswith("#") else []
            if words[:1] == ["order"]:
                names += words[1:]
            elif words[:1] == ["sync"]:
                syncs[words[1]] = len(names)
    return names, syncs


def general_figures(wav):
    return {
        "LRA": loudness_range(wav),
        "corr": correlation(wav),
        "150-500": band_share(wav, 150, 500),
        "0.5-2k": band_share(wav, 500, 2000),
    }


def show_figures(args, tmp):
    song = SongTimes(args.play, args.show)
    names, syncs = score_layout(args.score)
    black = song.order_start(syncs["black"])
    wav = os.path.join(tmp, "show.wav")
    render(args.play, args.card, args.show, wav, seconds=black)
    figures = general_figures(wav)
    squares = envelope(wav)

    positions = range(len(names))
    beat = [p for p in positions if names[p].startswith("bounce")]
    breakdown = [p for p in positions if p < beat[0] and names[p].startswith(("orbit", "ellipse"))]

    def span_db(ps):
        return 10 * math.log10(sum(10 ** (level_db(squares, song.order_start(p), song.order_end(p)) / 10) *
                                   (song.order_end(p) - song.order_start(p)) for p in ps) /
                               sum(song.order_end(p) - song.order_start(p) for p in ps))

    figures["brk-beat"] = span_db(breakdown) - span_db(beat)

    def rise(t, bar):
        return loudest_window(squares, t, t + 0.4, 0.1) - level_db(squares, t - bar, t)

    bar = 16 * song.row_seconds(beat[0])
    hits = [song.order_start(p) for p in positions if names[p] in ("flash", "circle")]
    figures["hit"] = min(rise(t, bar) for t in hits)
    beat_from, beat_to = song.order_start(beat[0]), song.order_end(beat[-1])
    snares = song.note_starts(1, beat_from + bar, beat_to)
    figures["snare"] = statistics.median(rise(t, bar) for t in snares)

    def solo_hits(channel):
        solo = os.path.join(tmp, f"solo{channel}.wav")
        render(args.play, args.card, args.show, solo, seconds=black, solo=channel + 1)
        sq = envelope(solo)
        return statistics.median(loudest_window(sq, t, t + 0.15, 0.05) for t in
                                 song.note_starts(channel, beat_from, beat_to))

    figures["sn-kick"] = solo_hits(1) - solo_hits(0)

    levels = []
    t = black - 8
    while t + 0.1 <= black:
        levels.append((t, level_db(squares, t, t + 0.1)))
        t += 0.01
    peak = max(level for _, level in levels)
    peak_at = max(t for t, level in levels if level >= peak - 3)
    end = next((t for t, level in levels if t > peak_at and level <= peak - 40), black)
    figures["ending"] = end - peak_at
    return wav, figures


COLUMNS = ["LRA", "corr", "150-500", "0.5-2k", "brk-beat", "hit", "snare", "sn-kick", "ending"]
FORMATS = {"LRA": "{:.1f}", "corr": "{:.3f}", "150-500": "{:.1f}", "0.5-2k": "{:.1f}", "brk-beat": "{:+.1f}",
           "hit": "{:+.1f}", "snare": "{:+.1f}", "sn-kick": "{:+.1f}", "ending": "{:.2f}"}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--play", default=os.path.join(here, "..", "build", "tools", "play", "zindelor-play"))
    p.add_argument("--card", default="gus")
    p.add_argument("--score", default=os.path.join(here, "..", "assets", "score"))
    p.add_argument("--seconds", type=float, default=180, help="the most of each other module to measure")
    p.add_argument("--spectrograms", help="a folder for a spectrogram PNG of each render")
    p.add_argument("show")
    p.add_argument("modules", nargs="*")
    args = p.parse_args()

    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        wav, figures = show_figures(args, tmp)
        rows.append(("show: " + os.path.basename(args.show), wav, figures))
        for i, m in enumerate(args.modules):
            wav = os.path.join(tmp, f"module{i}.wav")
            render(args.play, args.card, m, wav, seconds=args.seconds)
            rows.append((os.path.basename(m), wav, general_figures(wav)))
        if args.spectrograms:
            os.makedirs(args.spectrograms, exist_ok=True)
            for name, wav, _ in rows:
                png = os.path.join(args.spectrograms, re.sub(r"[^\w.-]", "_", name) + ".png")
                run(["sox", wav, "-n"] + mono(wav) + ["spectrogram", "-x", "1200", "-y", "513", "-z", "90",
                     "-t", name, "-o", png])

    print("| file | " + " | ".join(COLUMNS) + " |")
    print("|---" * (len(COLUMNS) + 1) + "|")
    for name, _, figures in rows:
        cells = [FORMATS[c].format(figures[c]) if c in figures else "" for c in COLUMNS]
        print(f"| {name} | " + " | ".join(cells) + " |")
    others = [f for _, _, f in rows[1:]]
    if others:
        ranges = [f"{FORMATS[c].format(min(o[c] for o in others))} .. {FORMATS[c].format(max(o[c] for o in others))}"
                  if c in others[0] else "" for c in COLUMNS]
        print("| the others' range | " + " | ".join(ranges) + " |")


if __name__ == "__main__":
    main()
