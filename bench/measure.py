#!/usr/bin/env python3
"""Runs one command and prints its wall time in seconds and its peak RSS in
MiB on one line; exits with the command's exit code.

With --cpu first, the line goes on with the CPU time (user and system) of
the command and its children, and the cores the command kept busy on
average: every 50 ms, the threads of the command and its children that are
running or waiting to run, at most the machine's cores. On a machine that
others share, the CPU time over the wall time is what the command got; the
busy cores are what it would have used on a quiet one."""
import os
import resource
import subprocess
import sys
import threading
import time


def runnable_threads(root):
    """Threads of `root` and its descendants in state R."""
    parents, states = {}, {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            parents[int(name)] = int(fields[1])
            states[int(name)] = [
                open(f"/proc/{name}/task/{task}/stat").read().rsplit(")", 1)[1].split()[0]
                for task in os.listdir(f"/proc/{name}/task")
            ]
        except (OSError, IndexError, ValueError):
            continue
    count = 0
    for pid, task_states in states.items():
        ancestor = pid
        while ancestor not in (0, 1, root) and ancestor in parents:
            ancestor = parents[ancestor]
        if ancestor == root:
            count += task_states.count("R")
    return count


args = sys.argv[1:]
cpu = args[:1] == ["--cpu"]
if cpu:
    args = args[1:]
start = time.monotonic()
child = subprocess.Popen(args, stdout=subprocess.DEVNULL)
samples = []
if cpu:
    cores = os.cpu_count() or 1

    def sample():
        while child.poll() is None:
            samples.append(min(runnable_threads(child.pid), cores))
            time.sleep(0.05)

    sampler = threading.Thread(target=sample)
    sampler.start()
child.wait()
elapsed = time.monotonic() - start
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
line = f"{elapsed:.3f} {usage.ru_maxrss / 1024:.1f}"
if cpu:
    sampler.join()
    busy = sum(samples) / len(samples) if samples else 0.0
    line += f" {usage.ru_utime + usage.ru_stime:.3f} {busy:.2f}"
print(line)
sys.exit(child.returncode)
