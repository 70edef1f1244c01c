#!/usr/bin/env python3
# Mutant sweep: mutated modules through zindelor-play (a render to WAV,
# --info and --trace) and mutated zorpa.dat through the demo (with --wav and
# --frame-hashes), for a build with the address and undefined-behaviour
# sanitizers. Reports crashes, sanitizer reports, hangs, a module the run
# changed, and outputs that are neither whole nor absent (a failed run that
# leaves its WAV, a WAV whose header does not match its size); then the
# exit codes seen. Five runs at a time.
#
#   bench/mutant_sweep.py BUILD_DIR MODULES DEMOS [MODULE|FOLDER ...]
#
# The mutants start from the modules named (a folder stands for its *.mod
# files) and assets/zorpa.dat; the same arguments give the same mutants.
import collections
import os, random, subprocess, sys, struct, tempfile, glob, concurrent.futures as cf

if len(sys.argv) < 4:
    sys.exit("usage: bench/mutant_sweep.py BUILD_DIR MODULES DEMOS [MODULE|FOLDER ...]")
BUILD = sys.argv[1]
MODULES = int(sys.argv[2])      # mutated modules
DEMOS = int(sys.argv[3])        # mutated zorpa.dat
SEED = 24
TOOL = os.path.join(BUILD, "tools/play/zindelor-play")
DEMO = os.path.join(BUILD, "zindelor")
rng = random.Random(SEED)
work = tempfile.mkdtemp(prefix="zindelor-sweep-")
env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:abort_on_error=0", UBSAN_OPTIONS="print_stacktrace=1")
env.pop("ULTRASND", None); env.pop("BLASTER", None)

seeds = []
for given in sys.argv[4:]:
    seeds += sorted(glob.glob(os.path.join(given, "*.mod"))) if os.path.isdir(given) else [given]
seeds.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets", "zorpa.dat"))
originals = [open(p, "rb").read() for p in seeds]

def mutate(data, r):
    b = bytearray(data)
    kind = r.randrange(7)
    if kind == 0:      # byte flips anywhere
        for _ in range(r.randrange(1, 40)):
            b[r.randrange(len(b))] = r.randrange(256)
    elif kind == 1:    # the head: signature, song length, orders, sample headers
        for _ in range(r.randrange(1, 12)):
            b[r.randrange(min(1084, len(b)))] = r.randrange(256)
    elif kind == 2:    # cut anywhere
        del b[r.randrange(len(b)):]
    elif kind == 3:    # cut inside the last bytes
        del b[max(0, len(b) - r.randrange(1, 5000)):]
    elif kind == 4:    # pattern cells: effects and parameters
        for _ in range(r.randrange(1, 200)):
            at = 1084 + r.randrange(max(1, min(len(b) - 1084, 64 * 1024)))
            if at < len(b):
                b[at] = r.randrange(256)
    elif kind == 5:    # sample lengths, loops, volumes, finetunes
        for _ in range(r.randrange(1, 10)):
            n = r.randrange(31)
            at = 20 + 30 * n + 22 + r.randrange(8)
            if at < len(b):
                b[at] = r.choice([0, 1, 2, 0x7F, 0x80, 0xFF, r.randrange(256)])
    else:              # a grown file
        b += bytes(r.randrange(256) for _ in range(r.randrange(1, 3000)))
    return bytes(b)

def wav_whole(path):
    data = open(path, "rb").read()
    if len(data) < 44 or data[:4] not in (b"RIFF", b"RF64"):
        return False
    if data[:4] == b"RIFF":
        return struct.unpack_from("<I", data, 40)[0] == len(data) - 44
    return True

def reported(err):
    return "ERROR: AddressSanitizer" in err or "runtime error" in err or "ERROR: LeakSanitizer" in err

codes = collections.Counter()

def run(cmd, timeout):
    try:
        p = subprocess.run(cmd, env=env, capture_output=True, timeout=timeout, text=True, errors="replace")
        codes[(os.path.basename(cmd[0]), cmd[1] if cmd[1].startswith("--") else "--wav", p.returncode)] += 1
        return p.returncode, p.stderr
    except subprocess.TimeoutExpired:
        return None, ""

def module_case(i):
    r = random.Random(SEED * 100003 + i)
    data = mutate(originals[r.randrange(len(originals))], r)
    d = os.path.join(work, "m%d" % i)
    os.makedirs(d)
    mod = os.path.join(d, "x.mod")
    open(mod, "wb").write(data)
    findings = []
    card = r.choice(["gus", "sb", "sbpro", "sb16"])
    out = os.path.join(d, "x.wav")
    for cmd in ([TOOL, mod, "--card", card, "--seconds", "3", "--wav", out],
                [TOOL, "--info", mod], [TOOL, "--trace", mod, "--rows", "64"]):
        code, err = run(cmd, 120)
        what = " ".join(cmd[1:2] + cmd[2:3])
        if code is None:
            findings.append("hang: %s" % what)
        elif code < 0:
            findings.append("signal %d: %s" % (-code, what))
        elif reported(err):
            findings.append("sanitizer: %s: %s" % (what, err[:300]))
        if cmd[-2] == "--wav":
            exists = os.path.exists(out)
            if code == 0 and (not exists or not wav_whole(out)):
                findings.append("exit 0 without a whole WAV")
            if code not in (0, None) and exists:
                findings.append("exit %s left a WAV" % code)
    if open(mod, "rb").read() != data:
        findings.append("the module changed")
    runs = 3
    subprocess.run(["rm", "-rf", d])
    return runs, findings, card

def demo_case(i):
    r = random.Random(SEED * 7919 + i)
    base = originals[-1]
    data = bytearray(base)
    for _ in range(r.randrange(1, 64)):     # same size: the demo plays it
        data[r.randrange(len(data))] = r.randrange(256)
    if r.random() < 0.3:
        for _ in range(r.randrange(1, 12)):
            data[r.randrange(1084)] = r.randrange(256)
    d = os.path.join(work, "d%d" % i)
    os.makedirs(d)
    open(os.path.join(d, "zorpa.dat"), "wb").write(data)
    card = r.choice(["gus", "sb", "sbpro", "sb16"])
    cmd = [DEMO, "--headless", "--dir", d, "--seed", str(i), "--card", card,
           "--press-esc-at", str(r.randrange(200, 1500)), "--wav", os.path.join(d, "s.wav"),
           "--frame-hashes", os.path.join(d, "h.txt")]
    code, err = run(cmd, 300)
    findings = []
    if code is None:
        findings.append("hang")
    elif code < 0:
        findings.append("signal %d" % -code)
    elif reported(err):
        findings.append("sanitizer: " + err[:300])
    if code not in (0, 1, None):
        findings.append("exit %s" % code)
    if code == 0 and not wav_whole(os.path.join(d, "s.wav")) and os.path.exists(os.path.join(d, "s.wav")):
        findings.append("a cut WAV")
    if open(os.path.join(d, "zorpa.dat"), "rb").read() != bytes(data):
        findings.append("zorpa.dat changed")
    subprocess.run(["rm", "-rf", d])
    return 1, findings, card

total_runs = 0
all_findings = []
with cf.ThreadPoolExecutor(max_workers=5) as pool:
    for kind, fn, n in (("module", module_case, MODULES), ("demo", demo_case, DEMOS)):
        runs = 0
        found = []
        for k, (rc, f, card) in enumerate(pool.map(fn, range(n))):
            runs += rc
            for x in f:
                found.append("%s %d (%s): %s" % (kind, k, card, x))
        print("%s: %d mutants, %d runs, %d findings" % (kind, n, runs, len(found)), flush=True)
        for x in found[:40]:
            print("  " + x)
        total_runs += runs
        all_findings += found
subprocess.run(["rm", "-rf", work])
print("total: %d runs, %d findings" % (total_runs, len(all_findings)))
for k in sorted(codes):
    print("  %s %s exit %s: %d" % (k[0], k[1], k[2], codes[k]))
sys.exit(1 if all_findings else 0)
