#!/usr/bin/env python3
"""Gaps in the window's sound: whole shows in a window, their sound taken by
SDL's disk audio driver, checked against the headless WAV of the same show.

    bench/window_sound.py [--build DIR] [--runs N] [--seed N] [--load N] [--display N]

Each run plays the show in a window (under Xvfb on display N when --display is
given, else on $DISPLAY) with SDL_AUDIODRIVER=disk, so that the device's
output lands in a raw file (44100 Hz stereo s16, as the program opens it).
--load N keeps N busy loops running during the runs, as a loaded machine
would; they are ended afterwards. When the show is over (its --stats line has
come, or for a build without --stats the raw file holds the show and three
seconds more) the window is sent SIGINT, which closes it.

A silence is a run of zero frames longer than 5 ms. The check lists the
silences of the device's output that the headless WAV does not have at the
same place in the sound (the sound before the first and after the last
non-zero frame is not looked at: it is the device's idle time). A silence of
the WAV that comes out longer from the device counts by what it gained.

Per run it prints the --stats lines, the silences found and the longest, and
the length of the sound from first to last non-zero frame on both sides.
Needs python3 (standard library only), Xvfb for --display.
"""
import argparse
import array
import os
import signal
import subprocess
import sys
import tempfile
import time
import wave

DEVICE_RATE = 44100
DEVICE_CHANNELS = 2
MIN_SILENCE = 0.005  # seconds
MATCH_SLACK = 0.050  # how far a WAV silence may sit from where the device's is expected


def zero_runs(samples, channels, rate):
    """(start, length) in seconds of each run of frames whose samples are all zero."""
    runs = []
    frames = len(samples) // channels
    start = None
    for f in range(frames):
        silent = not any(samples[f * channels:(f + 1) * channels])
        if silent and start is None:
            start = f
        elif not silent and start is not None:
            runs.append((start / rate, (f - start) / rate))
            start = None
    if start is not None:
        runs.append((start / rate, (frames - start) / rate))
    return runs, frames / rate


def read_raw(path):
    samples = array.array("h")
    with open(path, "rb") as f:
        samples.frombytes(f.read()[: os.path.getsize(path) // 4 * 4])
    if sys.byteorder != "little":
        samples.byteswap()
    return zero_runs(samples, DEVICE_CHANNELS, DEVICE_RATE)


def read_wav(path):
    with wave.open(path, "rb") as w:
        channels, rate = w.getnchannels(), w.getframerate()
        samples = array.array("h")
        samples.frombytes(w.readframes(w.getnframes()))
    if sys.byteorder != "little":
        samples.byteswap()
    return zero_runs(samples, channels, rate)


def sound_span(runs, length):
    """First and last instant of sound: without the leading and trailing silence."""
    first = runs[0][1] if runs and runs[0][0] == 0 else 0.0
    last = runs[-1][0] if runs and runs[-1][0] + runs[-1][1] >= length else length
    return first, last


def inner(runs, span):
    return [(s, n) for s, n in runs if span[0] <= s and s + n <= span[1]]


def new_silences(device, wav):
    """Silences of the device's output that the WAV does not explain, as (where, seconds)."""
    device_runs, device_length = device
    wav_runs, wav_length = wav
    device_span = sound_span(device_runs, device_length)
    wav_span = sound_span(wav_runs, wav_length)
    wav_inner = inner(wav_runs, wav_span)
    offset = device_span[0] - wav_span[0]
    found = []
    for start, length in inner(device_runs, device_span):
        if length <= MIN_SILENCE:
            continue
        lo, hi = start - offset - MATCH_SLACK, start + length - offset + MATCH_SLACK
        explained = max([n for s, n in wav_inner if s < hi and s + n > lo], default=0.0)
        gained = length - explained
        if gained > MIN_SILENCE:
            found.append((start, gained))
            offset += gained
    return found, device_span[1] - device_span[0], wav_span[1] - wav_span[0]


def supports_stats(zindelor):
    text = subprocess.run([zindelor, "--help"], capture_output=True, text=True).stdout
    return "--stats" in text


def run_window(zindelor, build, seed, raw, err, show_seconds, stats, env):
    args = [zindelor, "--seed", str(seed)] + (["--stats"] if stats else [])
    run_env = dict(env, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=raw)
    with open(err, "w") as err_file:
        process = subprocess.Popen(args, cwd=build, env=run_env, stdout=subprocess.DEVNULL, stderr=err_file)
    enough = (show_seconds + 3) * DEVICE_RATE * DEVICE_CHANNELS * 2
    deadline = time.monotonic() + 3 * show_seconds + 60
    while process.poll() is None and time.monotonic() < deadline:
        time.sleep(0.2)
        with open(err) as f:
            done = "stats:" in f.read() if stats else False
        if not stats and os.path.exists(raw):
            done = os.path.getsize(raw) >= enough
        if done:
            time.sleep(0.5)
            break
    if process.poll() is None:
        process.send_signal(signal.SIGINT)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    with open(err) as f:
        return [line.rstrip("\n") for line in f if "stats:" in line]


def start_xvfb(number):
    xvfb = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1280x1024x24"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.5)
    if xvfb.poll() is not None:
        sys.exit(f"window_sound: Xvfb :{number} did not start (is the display taken?)")
    return xvfb


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(here, "build"), help="the build folder (default build/)")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seed", type=int, default=1996)
    parser.add_argument("--load", type=int, default=0, help="busy loops kept running during the runs")
    parser.add_argument("--display", type=int, help="start Xvfb on this display number")
    options = parser.parse_args()

    build = os.path.abspath(options.build)
    zindelor = os.path.join(build, "zindelor")
    work = tempfile.mkdtemp(prefix="window_sound.")
    headless_wav = os.path.join(work, "headless.wav")
    subprocess.run([zindelor, "--headless", "--seed", str(options.seed), "--wav", headless_wav],
                   cwd=build, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    wav = read_wav(headless_wav)
    show_seconds = wav[1]
    stats = supports_stats(zindelor)

    env = dict(os.environ)
    xvfb = None
    load = []
    try:
        if options.display is not None:
            xvfb = start_xvfb(options.display)
            env["DISPLAY"] = f":{options.display}"
        load = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(options.load)]
        print(f"show of {show_seconds:.2f} s, seed {options.seed}, {options.load} busy loops, {build}")
        for run in range(1, options.runs + 1):
            raw = os.path.join(work, f"run{run}.raw")
            lines = run_window(zindelor, build, options.seed, raw, os.path.join(work, f"run{run}.err"),
                               show_seconds, stats, env)
            found, device_sound, wav_sound = new_silences(read_raw(raw), wav)
            longest = max([n for _, n in found], default=0.0)
            print(f"run {run}:")
            for line in lines:
                print(f"  {line}")
            print(f"  silences not in the WAV: {len(found)}, longest {longest * 1000:.1f} ms"
                  + "".join(f"\n    at {s:.3f} s: {n * 1000:.1f} ms" for s, n in found))
            print(f"  sound from first to last non-zero frame: device {device_sound:.3f} s, WAV {wav_sound:.3f} s")
            if found:
                print(f"  the device's sound is kept in {raw}")
            else:
                os.remove(raw)
    finally:
        for busy in load:
            busy.kill()
            busy.wait()
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait()
    os.remove(headless_wav)


if __name__ == "__main__":
    main()
