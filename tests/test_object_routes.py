"""Routes into the chain classes that reach their C++ objects sideways: a class derived from two of
them, `__init__` on a built object or re-entered while its arguments convert, an array re-set in
place while a later argument converts, a method that outlives its class, and Python's own
reduction of an instance. Each must end in an ordinary Python exception with the process intact.

Every refusal runs in its own child interpreter (see test_object_machinery), so a crash or a
sanitizer report fails that case alone."""

import os
import textwrap
import uuid
from multiprocessing import shared_memory

import numpy as np
import pytest

from bitcheck import assert_same_bits
from instances import CLASSES, make, use
from test_object_machinery import run_child

NAMES = [c.__name__ for c in CLASSES]
MODULE_OF = {c.__name__: c.__module__ for c in CLASSES}
# A method of each class, and arguments that would be valid for it but for `self`.
METHOD_ARGS = {"ChainFK": ("fk_end", "1, Q"), "ChainJacobian": ("jacobian_analytic", "1, Q"),
               "ChainIKDls": ("solve", "1, np.eye(4), Q")}

# Shared by the child bodies below, after test_object_machinery's prelude.
HELPERS = """
import weakref
import numpy as np
from arms import arm7, chain_args, torso_arms
from instances import ARM, ON, Q
from _taskstack import solve_multichain_dls

CHANGED = "an array argument changed while the call's arguments were converted"
DANGLING = "an array argument views memory that its base array no longer holds"


def expect(kind, message, call, *args, **kwargs):
    try:
        call(*args, **kwargs)
    except Exception as e:
        assert type(e) is kind and str(e) == message, (repr(e), kind, message)
    else:
        raise AssertionError(f"accepted, expected {kind.__name__}: {message}")


def args_of(name, arm=ARM):
    # Positional constructor arguments, keyed by name so that no class is held here.
    extra = {"ChainFK": [], "ChainJacobian": [-1],
             "ChainIKDls": [-1, arm["q_lo"], arm["q_hi"], ON, ON]}[name]
    return list(chain_args(arm)) + extra


def other_arm():
    # Same joints and n_dof, links twice as long: every result differs from ARM's.
    arm = arm7()
    arm["T_origin"] = arm["T_origin"].copy()
    arm["T_origin"][:, 12:15] *= 2.0
    return arm


class Later:
    # An argument that runs `action` while the binding converts it, then stands for `value`.
    def __init__(self, action, value):
        self.action, self.value, self.calls = action, value, 0

    def _convert(self):
        self.calls += 1
        self.action()
        return self.value

    def __index__(self):
        return self._convert()

    def __float__(self):
        return float(self._convert())

    def __array__(self, dtype=None, copy=None):
        return np.asarray(self._convert(), dtype=dtype)


def reset(arr, like):
    # Replaces arr's buffer, dtype and shape in place with those of `like`.
    arr.__setstate__(like.__reduce__()[2])


def multichain_kw():
    arms, nq, home, lo, hi = torso_arms(2)
    flat = lambda key: np.concatenate([a[key] for a in arms])
    return dict(q0=home, targets=np.stack([np.eye(4)] * 2),
                joint_counts=np.array([len(a["types"]) for a in arms], np.int32),
                types_flat=flat("types"), q_idx_flat=flat("q_idx"),
                T_origin_flat=flat("T_origin"), axes_flat=flat("axes"), nq=nq, max_iters=2,
                q_lo=lo, q_hi=hi, has_lo=np.ones(nq, np.int32), has_hi=np.ones(nq, np.int32))
"""


def child(body):
    run_child(HELPERS + body)


# ---------------------------------------------------------------------------
# A class derived from two of the chain classes
# ---------------------------------------------------------------------------

CONFLICT = "multiple bases have instance lay-out conflict"

TWO_BASES = {
    "class statement": f"""
try:
    class M(ChainFK, ChainIKDls):
        pass
except TypeError as e:
    assert {CONFLICT!r} in str(e), str(e)
else:
    raise AssertionError("accepted")
""",
    "type()": f"""
try:
    type("M", (ChainFK, ChainJacobian), {{}})
except TypeError as e:
    assert {CONFLICT!r} in str(e), str(e)
else:
    raise AssertionError("accepted")
""",
    "__bases__ of a subclass with an instance": f"""
class S(ChainFK):
    pass
obj = make(S, ChainFK)
before, bases, mro = use(obj, ChainFK).tobytes(), S.__bases__, S.__mro__
try:
    S.__bases__ = (ChainFK, ChainIKDls)
except TypeError as e:
    assert {CONFLICT!r} in str(e), str(e)
else:
    raise AssertionError("accepted")
assert S.__bases__ == bases and S.__mro__ == mro and type(obj) is S
assert use(obj, ChainFK).tobytes() == before
del obj
gc.collect()
""",
    "mro() of a metaclass": """
class Meta(type(ChainFK)):
    def mro(cls):
        return [cls, ChainFK, ChainIKDls, ChainIKDls.__base__, object]
try:
    class X(ChainFK, metaclass=Meta):
        pass
except TypeError as e:
    assert str(e).startswith("mro() returned base with unsuitable layout"), str(e)
else:
    raise AssertionError("accepted")
""",
}


@pytest.mark.parametrize("body", TWO_BASES.values(), ids=TWO_BASES.keys())
def test_a_class_with_two_chain_classes_among_its_bases_is_refused(body):
    child(body)


class Mixin:
    def tag(self):
        return "mixin"


@pytest.mark.parametrize("cls", CLASSES, ids=NAMES)
def test_mixins_and_subclasses_of_one_chain_class_keep_working(cls):
    class M(Mixin, cls):
        pass

    class A(cls):
        pass

    class B(cls):
        pass

    class Diamond(A, B):
        pass

    expected = use(make(cls), cls)
    for kind in (M, Diamond):
        obj = make(kind, cls)
        assert isinstance(obj, cls) and isinstance(obj, kind)
        assert_same_bits(use(obj, cls), expected)
    assert make(M, cls).tag() == "mixin"

    class S(cls):
        pass

    obj = make(S, cls)
    S.__bases__ = (Mixin, cls)
    assert obj.tag() == "mixin" and isinstance(obj, cls)
    assert_same_bits(use(obj, cls), expected)


# ---------------------------------------------------------------------------
# __init__ on a built object, or re-entered while its arguments convert
# ---------------------------------------------------------------------------

def built_again_case(name):
    done = f"{name}: the object is already initialised; construct a new one with {name}(...)"
    return f"""
class Arm({name}):
    pass
for kind in ({name}, Arm):
    obj = make(kind, {name})
    before = use(obj, {name}).tobytes()
    expect(TypeError, {done!r}, obj.__init__, *args_of({name!r}))
    expect(TypeError, {done!r}, obj.__init__, *args_of({name!r}, other_arm()))
    expect(TypeError, {done!r}, {name}.__init__, obj, *args_of({name!r}, other_arm()))
    assert use(obj, {name}).tobytes() == before
    del obj
    gc.collect()
"""


# Which argument re-enters, and the value it then stands for.
REENTRY = {
    "n_dof.__index__": (4, "ARM['n_dof']"),
    "axes.__array__": (3, "ARM['axes']"),
}


def reentered_case(name, where):
    index, value = REENTRY[where]
    busy = f"{name}: the object is being initialised; its __init__ cannot run again meanwhile"
    return f"""
obj = {name}.__new__({name})
caught = []
def again():
    try:
        obj.__init__(*args_of({name!r}, other_arm()))
    except Exception as e:
        caught.append(e)
    else:
        caught.append("accepted")
args = args_of({name!r})
args[{index}] = hook = Later(again, {value})
{name}.__init__(obj, *args)
assert caught and len(caught) == hook.calls, caught
for e in caught:
    assert type(e) is TypeError and str(e) == {busy!r}, repr(e)
assert use(obj, {name}).tobytes() == use(make({name}), {name}).tobytes()
del obj, args, hook, again
gc.collect()
"""


INIT_CASES = (
    [pytest.param(built_again_case(n), id=f"{n} built") for n in NAMES]
    + [pytest.param(reentered_case(n, where), id=f"{n} re-entered in {where}")
       for n in NAMES for where in REENTRY]
)


@pytest.mark.parametrize("body", INIT_CASES)
def test_init_runs_once_per_object(body):
    child(body)


# ---------------------------------------------------------------------------
# An array argument re-set in place while a later argument converts
# ---------------------------------------------------------------------------

def constructor_reset(name, target, during, like):
    """`target` (an argument index) re-set to `like` while argument `during` converts."""
    return f"""
args = args_of({name!r})
victim = args[{target}] = args[{target}].copy()
args[{during}] = Later(lambda: reset(victim, {like}), args[{during}])
expect(TypeError, CHANGED, {name}, *args)
"""


def multichain_reset(target, during, like):
    """Keyword argument `target` re-set to dtype `like` while keyword `during` converts."""
    return f"""
kw = multichain_kw()
victim = kw[{target!r}]
kw[{during!r}] = Later(lambda: reset(victim, victim.astype(np.{like})), kw[{during!r}])
expect(TypeError, CHANGED, solve_multichain_dls, **kw)
"""


IK = "ik = make(ChainIKDls)\n"

RESETS = {
    "solve: target_pose to float32 in max_iters": IK + """
T = np.eye(4)
expect(TypeError, CHANGED, ik.solve, T, Q,
       max_iters=Later(lambda: reset(T, np.eye(4, dtype=np.float32)), 3))
""",
    # NumPy still lets an array's dtype and strides be set in place, with a deprecation warning.
    "solve: target_pose's dtype set to big-endian in max_iters": IK + """
import warnings
warnings.simplefilter("ignore", DeprecationWarning)
T = np.eye(4)
expect(TypeError, CHANGED, ik.solve, T, Q,
       max_iters=Later(lambda: setattr(T, "dtype", np.dtype(">f8")), 3))
""",
    "jacobian_numeric: q's strides set misaligned in epsilon": """
import warnings
warnings.simplefilter("ignore", DeprecationWarning)
jac = make(ChainJacobian)
q = np.zeros(2 * len(Q))[:len(Q)]
expect(TypeError, CHANGED, jac.jacobian_numeric, q,
       epsilon=Later(lambda: setattr(q, "strides", (12,)), 1e-5))
""",
    # Still float64: read as it now is, so its new shape is refused as any other would be.
    "solve: target_pose to float64 (3, 3) in max_iters": IK + """
T = np.eye(4)
expect(RuntimeError, "target_pose must be (4, 4)", ik.solve, T, Q,
       max_iters=Later(lambda: reset(T, np.eye(3)), 3))
""",
    "solve_batch: q0_batch to float32 in max_iters": IK + """
Ts, q0s = np.stack([np.eye(4)] * 3), np.stack([Q] * 3)
expect(TypeError, CHANGED, ik.solve_batch, Ts, q0s,
       max_iters=Later(lambda: reset(q0s, q0s.astype(np.float32)), 3))
""",
    "jacobian_numeric: q to int64 in epsilon": """
jac = make(ChainJacobian)
q = Q.copy()
expect(TypeError, CHANGED, jac.jacobian_numeric, q,
       epsilon=Later(lambda: reset(q, np.arange(len(q), dtype=np.int64)), 1e-5))
""",
    **{f"{n}(): T_origin to float32 in n_dof": constructor_reset(
        n, 2, 4, "victim.astype(np.float32)") for n in NAMES},
    "ChainIKDls(): q_limit_lo to float32 in has_limit_hi": constructor_reset(
        "ChainIKDls", 6, 9, "victim.astype(np.float32)"),
    **{f"solve_multichain_dls: {target} to {like} in {during}": multichain_reset(
        target, during, like) for target, during, like in (
            ("joint_counts", "nq", "int64"), ("types_flat", "nq", "int64"),
            ("T_origin_flat", "has_hi", "float32"))},
    # The view itself is unchanged; the memory it points into is gone.
    "jacobian_numeric: base of a q view re-set in epsilon": """
jac = make(ChainJacobian)
base = np.stack([Q] * 32)  # past NumPy's cache of small buffers, so the re-set frees it
q = base[0]
assert q.base is base
expect(ValueError, DANGLING, jac.jacobian_numeric, q,
       epsilon=Later(lambda: reset(base, np.zeros(3)), 1e-5))
""",
}


@pytest.mark.parametrize("body", RESETS.values(), ids=RESETS.keys())
def test_an_argument_changed_while_a_later_one_converts_is_refused(body):
    child(body)


# The writer flips the counts between the valid ones and counts that overrun the flat arrays, are
# negative, or sum to the flat length only with a negative entry. It stops when its parent dies.
WRITER = """
import os, sys, time
from multiprocessing import shared_memory
parent = os.getppid()
shm = shared_memory.SharedMemory(sys.argv[1], track=False)
counts = shm.buf.cast("i")
good = (int(sys.argv[2]), int(sys.argv[3]))
total = sum(good)
bad = [(good[0], 10**6), (-5, total + 5), (10**6, total - 10**6), (good[0], -good[1])]
end = time.monotonic() + 60
while time.monotonic() < end and os.getppid() == parent:
    for b in bad:
        counts[0], counts[1] = good
        counts[0], counts[1] = b
counts.release()
shm.close()
"""

SHARED_COUNTS = """
import subprocess, time
from multiprocessing import shared_memory

kw = multichain_kw()
good = kw["joint_counts"].tolist()
usual = {(RuntimeError, "flat joint arrays length must equal sum(joint_counts)"),
         (ValueError, "vector too long")}
shm = shared_memory.SharedMemory(name=NAME, create=True, size=8, track=False)
writer = None
try:
    counts = np.ndarray((2,), np.int32, buffer=shm.buf)
    counts[:] = 0
    kw["joint_counts"] = counts
    writer = subprocess.Popen([sys.executable, "-c", WRITER, shm.name, *map(str, good)],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    start = time.monotonic()
    while counts.tolist() == [0, 0]:
        assert time.monotonic() - start < 30 and writer.poll() is None, "writer did not start"
        time.sleep(0.01)
    seen = {}
    end = time.monotonic() + 3
    while time.monotonic() < end:
        try:
            res = solve_multichain_dls(**kw)
        except (RuntimeError, ValueError) as e:
            outcome = (type(e).__name__, str(e))
            assert (type(e), str(e)) in usual, outcome
        else:
            assert len(res["q"]) == kw["nq"]
            outcome = "result"
        seen[outcome] = seen.get(outcome, 0) + 1
    print(seen)
    assert seen
finally:
    if writer is not None:
        writer.kill()
        writer.wait()
    del kw, counts
    shm.close()
    shm.unlink()
"""


def test_joint_counts_rewritten_by_another_process_during_calls():
    name = f"chainkin-counts-{os.getpid()}-{uuid.uuid4().hex[:8]}"
    try:
        child(f"NAME = {name!r}\nWRITER = {WRITER!r}\n" + SHARED_COUNTS)
    finally:
        # Left behind only when the child died before its own clean-up.
        try:
            shared_memory.SharedMemory(name, track=False).unlink()
        except FileNotFoundError:
            pass


# ---------------------------------------------------------------------------
# A method object that outlives its class
# ---------------------------------------------------------------------------

def orphan_case(name, what):
    module = MODULE_OF[name]
    if what == "method":
        var, args = METHOD_ARGS[name]
        grab, call = f"{name}.{var}", f"{var}({args})"
        check = "assert 'incompatible function arguments' in str(e), str(e)"
    else:
        var, grab, call, check = "init", f"{name}.__init__", "init(object(), *args)", "pass"
    return f"""
import instances
obj = make({name})
use(obj, {name})  # the class's methods have run before it goes
args = args_of({name!r})
{var} = {grab}
alive = weakref.ref({name})
# Every reference to the class: this script's, the instance builder's and the module's.
del obj, {name}
del {module}.{name}, instances.{name}
instances.CLASSES = instances.METHOD = instances.EXTRA = None
gc.collect()
assert alive() is None, gc.get_referrers(alive())
try:
    {call}
except TypeError as e:
    {check}
else:
    raise AssertionError("accepted")
"""


@pytest.mark.parametrize("body", [pytest.param(orphan_case(n, what), id=f"{n} {what}")
                                  for n in NAMES for what in ("method", "__init__")])
def test_a_method_called_after_its_class_is_gone_is_refused(body):
    child(body)


# ---------------------------------------------------------------------------
# Python's own reduction of an instance
# ---------------------------------------------------------------------------

PICKLE_AND_COPY = [f"pickle.dumps(obj, {p})" for p in range(6)] + ["copy.copy(obj)",
                                                                    "copy.deepcopy(obj)"]

# How the instances of one class are made, and the forms tried on each of them.
REDUCTIONS = {
    "object.__reduce__": ("class Arm(cls):\n    pass\nobjs = [make(cls), make(Arm, cls)]",
                          ["object.__reduce__(obj)"]),
    "object.__reduce_ex__": ("class Arm(cls):\n    pass\nobjs = [make(cls), make(Arm, cls)]",
                             [f"object.__reduce_ex__(obj, {n})" for n in range(6)]),
    "subclass with object's __reduce__": (
        "class Arm(cls):\n    __reduce__ = object.__reduce__\nobjs = [make(Arm, cls)]",
        PICKLE_AND_COPY),
    # The class's own __reduce__ deleted (where it has one), so object's is found.
    "class without its __reduce__": (
        "if '__reduce__' in vars(cls):\n    del cls.__reduce__\nobjs = [make(cls)]",
        PICKLE_AND_COPY),
}

CALLS = 2000


def reduction_case(route):
    setup, forms = REDUCTIONS[route]
    tries = "".join(f"    lambda obj: {form},\n" for form in forms)
    return f"""
import copy, pickle

def depth(n=0):
    try:
        return depth(n + 1)
    except RecursionError:
        return n

def refuses_pickling(form, obj):
    try:
        form(obj)
    except TypeError as e:
        m, short = str(e), type(obj).__name__
        assert m.startswith("cannot pickle '") and m.endswith("' object") and short in m, m
    else:
        raise AssertionError("accepted")

forms = [
{tries}]
for cls in (ChainFK, ChainJacobian, ChainIKDls):
{textwrap.indent(setup, '    ')}
    for obj in objs:
        for form in forms:
            refuses_pickling(form, obj)
        refs, cls_refs, reach = sys.getrefcount(obj), sys.getrefcount(type(obj)), depth()
        for i in range({CALLS}):
            refuses_pickling(forms[i % len(forms)], obj)
        assert sys.getrefcount(obj) == refs, (refs, sys.getrefcount(obj))
        assert sys.getrefcount(type(obj)) == cls_refs, (cls_refs, sys.getrefcount(type(obj)))
        assert depth() == reach, (reach, depth())
    del obj, objs
    gc.collect()
"""


@pytest.mark.parametrize("route", REDUCTIONS)
def test_python_reduction_is_refused_without_leaking_references_or_depth(route):
    child(reduction_case(route))
