"""The README's Python examples run as written, in order, as one script, and pass mypy."""
import importlib.metadata
import os
import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest

README = pathlib.Path(__file__).resolve().parent.parent / "README.md"


def python_blocks():
    return re.findall(r"^```python\n(.*?)^```$", README.read_text(), flags=re.S | re.M)


@pytest.fixture(scope="module")
def readme():
    namespace = {"__name__": "readme"}
    for i, block in enumerate(python_blocks()):
        exec(compile(block, f"README.md python block {i + 1}", "exec"), namespace)
    return namespace


def test_readme_has_its_examples():
    assert len(python_blocks()) >= 6


def test_readme_arm_solves_its_example_target(readme):
    assert readme["r"]["success"]
    assert readme["ok"].dtype == bool and readme["ok"].mean() > 0.95
    assert np.array_equal(readme["solutions"], readme["res"]["q"][readme["ok"]])


def test_restart_recipe_beats_a_single_random_start(readme):
    # Modest floors: the measured rates on these 200 targets are higher.
    assert readme["single_rate"] < 0.7
    assert readme["restart_rate"] > 0.85
    found, q = readme["found"], readme["q_found"]
    poses = readme["fk"].fk_end(q[found])
    assert np.abs(poses[:, :3, 3] - readme["targets"][found][:, :3, 3]).max() < 1e-3
    assert np.all((q[found] >= readme["q_lo"]) & (q[found] <= readme["q_hi"]))


def test_two_arm_example_succeeds_per_chain(readme):
    res = readme["res2"]
    assert res["success"]
    assert max(readme["per_chain_pos_err"]) < 1e-3


def test_standard_dh_arm_equals_the_table_product_at_random_joint_vectors(readme):
    dh_std, table = readme["dh_std"], readme["std_table"]
    q = np.random.default_rng(3).uniform(-3.0, 3.0, (50, 6))
    poses = readme["fk6"].fk_end(q)
    for q_row, pose in zip(q, poses):
        T = np.eye(4)
        for q_i, (offset, d, a, alpha) in zip(q_row, table):
            T = T @ dh_std(q_i + offset, d, a, alpha)
        np.testing.assert_allclose(pose, T, rtol=0, atol=1e-12)


def test_readme_script_passes_mypy_against_the_installed_stubs(tmp_path):
    try:
        importlib.metadata.distribution("chainkin")
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("chainkin is not installed in this environment")
    script = tmp_path / "readme_script.py"
    # The last line shows that the types come from the stubs, not from an ignored import.
    script.write_text("\n".join(python_blocks()) + "\nreveal_type(fk)\n")
    # As a user runs it: no search path, no configuration, no sanitizer runtime.
    env = {k: v for k, v in os.environ.items()
           if k not in ("MYPYPATH", "PYTHONPATH", "LD_PRELOAD", "PYTHONMALLOC")}
    run = subprocess.run([sys.executable, "-m", "mypy", script.name], cwd=tmp_path, env=env,
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
    assert 'Revealed type is "_framewalk.ChainFK"' in run.stdout, run.stdout
