#!/usr/bin/env python3
"""Runs one command and prints its wall time in seconds and its peak RSS in
MiB on one line; exits with the command's exit code."""
import resource
import subprocess
import sys
import time

start = time.monotonic()
result = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL)
elapsed = time.monotonic() - start
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
print(f"{elapsed:.3f} {peak:.1f}")
sys.exit(result.returncode)
