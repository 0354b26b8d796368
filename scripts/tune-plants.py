#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Tries the tuning assistant on virtual plants it has not seen and compares what it applied with
the best a brute-force search of velocity gains finds on the same plant.

For each plant (inertia, friction, gain scale) a virtual module of its own runs
`vure-cli tune velocity --overshoot 10 --apply`; then a grid of VelocityP and VelocityI around the
applied gains (a factor of 8 either way) is measured with `vure-cli step velocity`, ramp off, and
the fastest settling with an overshoot of at most 10 % is the plant's best. One line per plant:
the applied gains, the overshoot and settling its verification step measured, the best, their
ratio and whether it meets "overshoot within the bound of 10 % and settling within 1.5 times the
best". The step's settling is measured until settled (no --seconds), as Run step does.

usage: scripts/tune-plants.py [--jobs N] [INERTIA/FRICTION/GAIN ...]   (from a built tree: build/)
"""
import concurrent.futures
import json
import os
import subprocess
import sys

BUILD = os.environ.get("VURE_BUILD", "build")
SIM = os.path.join(BUILD, "sim", "vure-sim")
CLI = os.path.join(BUILD, "app", "vure-cli")
DEFAULT_PLANTS = [
    "1/1/1", "0.1/1/1", "10/1/1", "1/0.1/1", "1/10/1", "1/1/0.1", "1/1/10", "10/10/10",
    "0.1/0.1/0.1", "3/0.3/3", "0.3/1/1", "3/1/1", "1/0.3/1", "1/3/1", "1/1/0.3", "1/1/3",
    "0.1/10/1", "10/0.1/1", "1/10/0.1", "0.3/3/10",
]


def cli(port, *arguments):
    result = subprocess.run([CLI, "--port", port, *arguments], capture_output=True, text=True,
                            timeout=600)
    return result.returncode, result.stdout, result.stderr


def figures(text):
    values = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 2:
            values[parts[0]] = parts[1]
    return values


def step(port, p, i):
    cli(port, "set", "VelocityP", str(p))
    cli(port, "set", "VelocityI", str(i))
    code, out, _ = cli(port, "step", "velocity", "--to", "1000", "--json")
    if code != 0 or not out.strip():
        return None
    return json.loads(out)


def plant(name):
    inertia, friction, gain = name.split("/")
    sim = subprocess.Popen([SIM, "--inertia", inertia, "--friction", friction, "--gain-scale",
                            gain], stdout=subprocess.PIPE, text=True)
    try:
        port = sim.stdout.readline().strip()
        code, out, err = cli(port, "tune", "velocity", "--overshoot", "10", "--apply")
        tuned = figures(out)
        if "VelocityP" not in tuned:
            return f"{name}: tune exit {code}: {err.strip().splitlines()[-1] if err.strip() else ''}"
        p, i = int(tuned["VelocityP"]), int(tuned["VelocityI"])
        if code != 0 or "verified_settling_ms" not in tuned:
            return f"{name}: applied P {p} I {i}: exit {code}, verification missed"
        overshoot = float(tuned["verified_overshoot_pct"])
        settling = float(tuned["verified_settling_ms"])
        cli(port, "set", "EnableVelocityRamp", "0")
        best = None
        for kp in range(-3, 4):
            for ki in range(-3, 4):
                gp, gi = max(1, int(p * 2 ** kp)), max(1, int(i * 2 ** ki))
                measured = step(port, gp, gi)
                if not measured or not measured.get("settled"):
                    continue
                if measured["overshoot_pct"] > 10:
                    continue
                if best is None or measured["settling_ms"] < best[0]:
                    best = (measured["settling_ms"], gp, gi)
        if best is None:
            return (f"{name}: applied P {p} I {i}: overshoot {overshoot:.1f} %, settling "
                    f"{settling:.1f} ms; no grid point within 10 %")
        ratio = settling / best[0]
        ok = overshoot <= 10 and ratio <= 1.5
        return (f"{name}: applied P {p} I {i}: overshoot {overshoot:.1f} %, settling "
                f"{settling:.1f} ms; best P {best[1]} I {best[2]}: {best[0]:.1f} ms; "
                f"ratio {ratio:.2f} {'meets' if ok else 'MISSES'}")
    finally:
        sim.terminate()
        sim.wait()


def main():
    arguments = sys.argv[1:]
    jobs = 4
    if "--jobs" in arguments:
        at = arguments.index("--jobs")
        jobs = int(arguments[at + 1])
        del arguments[at:at + 2]
    plants = arguments or DEFAULT_PLANTS
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for line in pool.map(plant, plants):
            print(line, flush=True)


if __name__ == "__main__":
    main()
