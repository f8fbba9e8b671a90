#!/usr/bin/env python3
"""Runs the test suites under load: many tests at once, each several times, and the threaded
test programs as several copies at once. Lists every failure with the test's name and output.

Run by hand through `./dev stress [ROUNDS]`, never as a CI step: a test that fails here once is
broken, however rarely the quiet suite shows it.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

# A ctest result line: "  5/86 Test  #5: name ......***Failed    1.23 sec"; a repeated run has
# no count in front.
RESULT = re.compile(r"^\s*(?:\d+/\d+ )?Test\s+#\d+: (\S+) \.+(.*)$")
START = re.compile(r"^\s+Start\s+\d+: ")
FAILED_GTEST = re.compile(r"^\[  FAILED  \] ([A-Za-z_][\w/]*\.[\w/]+)")
TAIL_LINES = 60


class Failure:
    def __init__(self, phase, name, output, log):
        self.phase, self.name, self.output, self.log = phase, name, output, log


def log(text):
    print(f"==> {text}", file=sys.stderr, flush=True)


def ctest_failures(phase, stdout, log_path):
    """Each failed test of a ctest run with the output ctest printed for it."""
    failures, current, block = [], None, []
    for line in stdout.splitlines():
        m = RESULT.match(line)
        if m:
            if current:
                failures.append(Failure(phase, current, "\n".join(block), log_path))
            current, block = None, []
            if "Passed" not in m.group(2) and "Not Run" not in m.group(2):
                current, block = m.group(1), [line]
            continue
        if line.startswith("The following tests FAILED") or re.match(r"^\d+% tests passed", line):
            if current:
                failures.append(Failure(phase, current, "\n".join(block), log_path))
            current, block = None, []
            continue
        if current and not START.match(line):
            block.append(line)
    if current:
        failures.append(Failure(phase, current, "\n".join(block), log_path))
    return failures


def run_ctest(phase, build_dir, args, parallel, rounds, timeout, out_dir):
    log_path = out_dir / f"{phase}.log"
    cmd = ["ctest", "--test-dir", str(build_dir), "--output-on-failure", "-j", str(parallel),
           "--repeat", f"until-fail:{rounds}", "--timeout", str(timeout), *args]
    log(f"{phase}: {' '.join(cmd)}")
    started = time.monotonic()
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          errors="replace")
    log_path.write_text(proc.stdout)
    failures = ctest_failures(phase, proc.stdout, log_path)
    if proc.returncode != 0 and not failures:
        tail = "\n".join(proc.stdout.splitlines()[-TAIL_LINES:])
        failures.append(Failure(phase, "(ctest itself)", tail, log_path))
    log(f"{phase}: {len(failures)} failed, {time.monotonic() - started:.0f} s")
    return failures


def thread_programs(build_dir):
    """The ctest entries labelled `threads`: command, environment and working directory."""
    out = subprocess.run(["ctest", "--test-dir", str(build_dir), "-L", "^threads$",
                          "--show-only=json-v1"], check=True, stdout=subprocess.PIPE, text=True)
    programs = []
    for test in json.loads(out.stdout).get("tests", []):
        env, cwd = {}, None
        for prop in test.get("properties", []):
            if prop["name"] == "ENVIRONMENT":
                env.update(v.split("=", 1) for v in prop["value"] if "=" in v)
            elif prop["name"] == "WORKING_DIRECTORY":
                cwd = prop["value"]
        programs.append((test["name"], test["command"], env, cwd))
    return programs


def run_copies(phase, build_dir, copies, parallel, rounds, timeout, out_dir, extra_env):
    """Every threaded program as `copies` copies at once, each run `rounds` times in turn."""
    programs = thread_programs(build_dir)
    log(f"{phase}: {len(programs)} programs x {copies} copies, {rounds} runs each, "
        f"{parallel} at once")
    started = time.monotonic()
    (out_dir / phase).mkdir(exist_ok=True)

    def one(job):
        # Each round is a process of its own: some programs hold state a second pass in one
        # process cannot have (a keyring left locked on purpose), and a start is cheap.
        (name, command, env, cwd), copy = job
        log_path = out_dir / phase / f"{name}.{copy}.log"
        full_env = {**os.environ, **extra_env, **env}
        outputs = []
        for r in range(rounds):
            try:
                proc = subprocess.run(command, cwd=cwd, env=full_env, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, text=True, errors="replace",
                                      timeout=timeout)
                output, code = proc.stdout, proc.returncode
            except subprocess.TimeoutExpired as e:
                output = e.stdout.decode(errors="replace") if isinstance(e.stdout, bytes) \
                    else (e.stdout or "")
                output += f"\n(timed out after {timeout} s)"
                code = -1
            outputs.append(f"=== round {r + 1}\n{output}")
            if code != 0:
                break
        log_path.write_text("\n".join(outputs))
        if code == 0:
            return None
        names = sorted({m.group(1) for m in map(FAILED_GTEST.match, output.splitlines()) if m})
        tail = "\n".join(output.splitlines()[-TAIL_LINES:])
        label = f"{name} copy {copy} round {r + 1}" + \
            (f": {', '.join(names)}" if names else f" (exit {code})")
        return Failure(phase, label, tail, log_path)

    def guarded(job):
        # A run that cannot even be started or logged (no such program, a full disk) is a
        # failure of its own, not the end of the whole stress run.
        try:
            return one(job)
        except (OSError, subprocess.SubprocessError) as e:
            return Failure(phase, f"{job[0][0]} copy {job[1]}", f"could not run: {e}", None)

    jobs = [(p, c) for p in programs for c in range(copies)]
    with ThreadPoolExecutor(max_workers=parallel) as pool:
        failures = [f for f in pool.map(guarded, jobs) if f]
    log(f"{phase}: {len(failures)} failed, {time.monotonic() - started:.0f} s")
    return failures


def run_page(phase, ui_dir, copies, rounds, out_dir):
    """The page's unit and browser suites, `copies` at once, `rounds` times."""
    started = time.monotonic()
    (out_dir / phase).mkdir(exist_ok=True)
    failures = []
    for suite in ("test:unit", "test:browser"):
        for r in range(rounds):
            procs = []
            for c in range(copies):
                log_path = out_dir / phase / f"{suite.replace(':', '-')}.{r}.{c}.log"
                f = open(log_path, "w")
                procs.append((subprocess.Popen(["npm", "run", "--silent", suite], cwd=ui_dir,
                                               stdout=f, stderr=subprocess.STDOUT), f, log_path,
                              c))
            for proc, f, log_path, c in procs:
                code = proc.wait()
                f.close()
                if code != 0:
                    tail = "\n".join(log_path.read_text(errors="replace").splitlines()[-TAIL_LINES:])
                    failures.append(Failure(phase, f"npm run {suite} (round {r}, copy {c})", tail,
                                            log_path))
    log(f"{phase}: {len(failures)} failed, {time.monotonic() - started:.0f} s")
    return failures


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--cores", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--copies", type=int, default=4)
    ap.add_argument("--timeout", type=int, default=900)
    ap.add_argument("--root", type=Path, default=Path(__file__).resolve().parents[2])
    ap.add_argument("--only", choices=["plain", "asan", "copies", "page"], action="append")
    a = ap.parse_args()
    if a.rounds < 1 or a.copies < 1 or a.cores < 1:
        ap.error("rounds, copies and cores must be at least 1")
    phases = a.only or ["plain", "asan", "copies", "page"]
    parallel = 2 * a.cores
    out_dir = a.root / "build" / "artefacts" / "stress"
    out_dir.mkdir(parents=True, exist_ok=True)
    sanitizer_env = {
        "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0"),
        "UBSAN_OPTIONS": os.environ.get("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1"),
    }
    os.environ.update(sanitizer_env)
    started = time.monotonic()
    failures = []
    if "plain" in phases:
        failures += run_ctest("plain", a.root / "build", ["-L", "^plain$"], parallel, a.rounds,
                              a.timeout, out_dir)
    if "asan" in phases:
        failures += run_ctest("asan", a.root / "build-asan", [], parallel, a.rounds, a.timeout,
                              out_dir)
    if "copies" in phases:
        failures += run_copies("copies", a.root / "build-asan", a.copies, parallel, a.rounds,
                               a.timeout, out_dir, sanitizer_env)
    if "page" in phases and (a.root / "ui" / "package.json").exists():
        failures += run_page("page", a.root / "ui", max(2, a.cores // 4), a.rounds, out_dir)

    minutes = (time.monotonic() - started) / 60
    load = " ".join(f"{x:.1f}" for x in os.getloadavg())
    print(f"\nstress: {len(failures)} failure(s) in {minutes:.1f} min, {a.cores} cores, "
          f"{parallel} at once, {a.rounds} round(s), load now {load}; logs in {out_dir}")
    for f in failures:
        print(f"\n--- FAILED [{f.phase}] {f.name}  (log: {f.log})\n{f.output}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
