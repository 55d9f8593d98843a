"""The README's Python examples run as written, in order, as one script."""
import pathlib
import re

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
