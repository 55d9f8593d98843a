"""Runs every module's benchmark in turn; each also runs alone. With --strict, exits non-zero when
a performance target is missed."""
import importlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

MODULES = ["bench_framewalk", "bench_twistrate", "bench_reachsolve", "bench_taskstack", "bench_peer",
           "bench_targets"]

if __name__ == "__main__":
    all_met = True
    for name in MODULES:
        try:
            mod = importlib.import_module(name)
        except ModuleNotFoundError as e:
            if e.name != name:
                raise
            continue
        all_met = mod.main() is not False and all_met
        print()
    if "--strict" in sys.argv[1:] and not all_met:
        sys.exit(1)
