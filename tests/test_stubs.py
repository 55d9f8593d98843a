"""The .pyi stubs against the compiled modules.

The compiled callables have no inspectable signature, so stubtest sees only which names exist;
the parameter names, kinds and defaults are held here against the signature line that the
binding layer writes into each callable's __doc__.
"""
import ast
import importlib
import importlib.metadata
import os
import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCE_STUBS = {
    "_framewalk": ROOT / "forward_kinematics" / "_framewalk.pyi",
    "_twistrate": ROOT / "jacobian" / "_twistrate.pyi",
    "_reachsolve": ROOT / "single_chain_ik" / "_reachsolve.pyi",
    "_taskstack": ROOT / "multi_chain_ik" / "_taskstack.pyi",
}
NO_DEFAULT = object()
UNDER_ASAN = "asan" in os.environ.get("LD_PRELOAD", "")


def beside(module):
    return pathlib.Path(module.__file__).with_name(module.__name__ + ".pyi")


def stub_file(name):
    """The stub installed beside the imported module, or the source copy for a build tree."""
    path = beside(importlib.import_module(name))
    return path if path.exists() else SOURCE_STUBS[name]


def split_top_level(text):
    parts, depth, start = [], 0, 0
    for i, ch in enumerate(text):
        depth += ch in "[("
        depth -= ch in "])"
        if ch == "," and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    parts.append(text[start:])
    return [p.strip() for p in parts if p.strip()]


def runtime_parameters(func):
    """(name, default) pairs from the binding layer's signature line, self left out."""
    line = func.__doc__.splitlines()[0]
    match = re.fullmatch(r"\w+\((.*)\) -> .+", line)
    assert match, line
    params = []
    for part in split_top_level(match.group(1)):
        head, _, default = part.partition(" = ")
        name = head.split(":")[0].strip()
        if name != "self":
            params.append((name, ast.literal_eval(default) if default else NO_DEFAULT))
    return params


def stub_definitions(path):
    """{qualified name: [list of (name, kind, default) per overload]} of the stub's defs."""
    tree = ast.parse(path.read_text())
    defs = {}

    def params(fn):
        a = fn.args
        positional = [(p, "posonly") for p in a.posonlyargs] + [(p, "plain") for p in a.args]
        defaults = [NO_DEFAULT] * (len(positional) - len(a.defaults)) + a.defaults
        out = [(p.arg, kind, d if d is NO_DEFAULT else ast.literal_eval(d))
               for (p, kind), d in zip(positional, defaults)]
        out += [(p.arg, "kwonly", NO_DEFAULT if d is None else ast.literal_eval(d))
                for p, d in zip(a.kwonlyargs, a.kw_defaults)]
        return [p for p in out if p[0] != "self"]

    def walk(body, prefix):
        for node in body:
            if isinstance(node, ast.FunctionDef):
                defs.setdefault(prefix + node.name, []).append(params(node))
            elif isinstance(node, ast.ClassDef) and not node.name.startswith("_"):
                walk(node.body, prefix + node.name + ".")
    walk(tree.body, "")
    return tree, defs


def runtime_callables(module):
    for name, obj in vars(module).items():
        if name.startswith("_"):
            continue
        if isinstance(obj, type):
            for attr in ["__init__"] + [a for a in vars(obj) if not a.startswith("_")]:
                yield f"{name}.{attr}", getattr(obj, attr)
        else:
            yield name, obj


CALLABLES = [(m, q) for m in SOURCE_STUBS for q, _ in runtime_callables(importlib.import_module(m))]


@pytest.mark.parametrize("module_name, qualname", CALLABLES)
def test_stub_parameters_match_the_runtime_signature(module_name, qualname):
    func = importlib.import_module(module_name)
    for part in qualname.split("."):
        func = getattr(func, part)
    expected = runtime_parameters(func)
    overloads = stub_definitions(stub_file(module_name))[1].get(qualname)
    assert overloads, f"{qualname} has no stub"
    for params in overloads:
        assert len(params) == len(expected), [p[0] for p in params]
        for (name, default), (stub_name, kind, stub_default) in zip(expected, params):
            if re.fullmatch(r"arg\d+", name):
                # Unnamed at run time, so never accepted by keyword: positional-only here.
                assert kind == "posonly", stub_name
            else:
                assert (stub_name, kind != "posonly") == (name, True)
            if stub_default is not NO_DEFAULT:
                assert stub_default == default and type(stub_default) is type(default), name
    # Keyword-only is allowed where another overload takes the same parameter by position,
    # and every runtime default is shown by at least one overload.
    for i, (name, default) in enumerate(expected):
        kinds = {params[i][1] for params in overloads}
        assert kinds != {"kwonly"}, name
        if default is not NO_DEFAULT:
            assert any(params[i][2] is not NO_DEFAULT for params in overloads), name


@pytest.mark.parametrize("module_name", SOURCE_STUBS)
def test_every_public_stub_definition_has_a_docstring(module_name):
    tree, _ = stub_definitions(stub_file(module_name))
    assert ast.get_docstring(tree)
    missing = []

    def walk(body, prefix):
        for node in body:
            if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
                public = not node.name.startswith("_") or node.name == "__init__"
                if public and not ast.get_docstring(node):
                    missing.append(prefix + node.name)
                if isinstance(node, ast.ClassDef) and not node.name.startswith("_"):
                    walk(node.body, prefix + node.name + ".")
    walk(tree.body, "")
    assert missing == [], missing


def installed_files():
    """{path relative to site-packages: absolute path} of the installed distribution, if any."""
    try:
        files = importlib.metadata.files("chainkin") or []
    except importlib.metadata.PackageNotFoundError:
        return {}
    return {str(f): pathlib.Path(f.locate()) for f in files}


@pytest.mark.parametrize("module_name", SOURCE_STUBS)
def test_the_installation_carries_the_stubs_beside_the_module_and_as_a_stub_package(module_name):
    files = installed_files()
    if not files:
        pytest.skip("chainkin is not installed in this environment")
    for place in (f"{module_name}.pyi", f"{module_name}-stubs/__init__.pyi"):
        assert place in files, place
        assert files[place].read_bytes() == SOURCE_STUBS[module_name].read_bytes(), place


@pytest.mark.skipif(UNDER_ASAN, reason="the checker itself would run under the sanitizer; "
                                       "the release pass runs it")
def test_stubtest_finds_no_difference_in_the_installed_stubs(tmp_path):
    if not installed_files():
        pytest.skip("chainkin is not installed in this environment")
    # As a user runs it: no search path of ours, and the installed modules.
    env = {k: v for k, v in os.environ.items() if k not in ("MYPYPATH", "PYTHONPATH")}
    run = subprocess.run([sys.executable, "-m", "mypy.stubtest", *SOURCE_STUBS], cwd=tmp_path,
                         env=env, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "no issues found in 4 modules" in run.stdout
