"""Runs every module's benchmark in turn; each also runs alone."""
import importlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

MODULES = ["bench_framewalk", "bench_twistrate", "bench_reachsolve", "bench_taskstack", "bench_targets"]

if __name__ == "__main__":
    for name in MODULES:
        try:
            mod = importlib.import_module(name)
        except ModuleNotFoundError as e:
            if e.name != name:
                raise
            continue
        mod.main()
        print()
