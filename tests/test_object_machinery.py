"""Python's own object machinery on the three chain classes: every way of pickling or copying an
instance ends in TypeError, and so does every `__class__` or `__bases__` assignment that would
hand one class's C++ object to another class, while subclassing, swaps between subclasses of one
class and patching the classes keep working.

The refusals run in a child interpreter, one case each, so that a crash fails its case instead of
ending the run; the child loads the same build as the suite (the sanitizer build in that pass)."""

import copy
import os
import pathlib
import pickle
import subprocess
import sys
from unittest import mock

import pytest

import _framewalk
import _reachsolve
import _twistrate
from bitcheck import assert_same_bits
from instances import CLASSES, METHOD, Q, make, use

HERE = pathlib.Path(__file__).resolve().parent
MODULES = (_framewalk, _twistrate, _reachsolve)
NAMES = [c.__name__ for c in CLASSES]

CHILD = """
import copy, gc, pickle, sys
import _framewalk, _reachsolve, _twistrate
from _framewalk import ChainFK
from _reachsolve import ChainIKDls
from _twistrate import ChainJacobian
from instances import make, use

for module, path in zip((_framewalk, _twistrate, _reachsolve), sys.argv[1:]):
    assert module.__file__ == path, (module.__file__, path)


def refused(code, message, **names):
    try:
        exec(code, globals(), names)
    except TypeError as e:
        assert str(e) == message, (code, str(e), message)
    else:
        raise AssertionError("accepted: " + code)
"""


def run_child(body):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        filter(None, (env.get("PYTHONPATH"), str(HERE), str(HERE.parent / "fixtures"))))
    run = subprocess.run([sys.executable, "-c", CHILD + body + "\nprint('done')",
                          *(m.__file__ for m in MODULES)],
                         env=env, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0 and run.stdout.endswith("done\n"), (
        f"exit {run.returncode}\n{run.stdout}\n{run.stderr}")


# Every form of pickling and copying, each tried on a built instance, a built instance of a
# Python subclass and an instance whose constructor never ran.
PICKLING = {
    "pickle protocol 0": ["pickle.dumps(obj, 0)"],
    "pickle protocol 1": ["pickle.dumps(obj, 1)"],
    "pickle protocols 2-5": [f"pickle.dumps(obj, {p})" for p in range(2, 6)],
    "__reduce__": ["obj.__reduce__()"],
    "__reduce_ex__(0)": ["obj.__reduce_ex__(0)"],
    "__reduce_ex__(1)": ["obj.__reduce_ex__(1)"],
    "__reduce_ex__ other n": [f"obj.__reduce_ex__({n})" for n in (2, 5, 6, -1, 2**64, None)],
    "copy.copy": ["copy.copy(obj)"],
    "copy.deepcopy": ["copy.deepcopy(obj)"],
}
INSTANCES = {
    "built": ("obj = make({cls})", "{module}.{cls}"),
    "subclass": ("class Arm({cls}): pass\nobj = make(Arm, {cls})", "Arm"),
    "uninitialised": ("obj = {cls}.__new__({cls})", "{module}.{cls}"),
}


def pickling_case(form, kind, module, cls):
    make_obj, shown = INSTANCES[kind]
    message = f"cannot pickle '{shown.format(module=module, cls=cls)}' object"
    tries = "".join(f"refused({code!r}, {message!r}, obj=obj)\n" for code in PICKLING[form])
    return f"{make_obj.format(cls=cls)}\n{tries * 2}del obj\ngc.collect()\n"


# Every ordered pair of distinct classes, through both ways of setting an object's class and
# through setting the bases of a Python subclass. The object must be left as it was.
SWAPS = {
    "obj.__class__ =": ("obj.__class__ = other", "__class__"),
    "object.__setattr__": ("object.__setattr__(obj, '__class__', other)", "__class__"),
    "subclass __bases__ =": ("type(obj).__bases__ = (other,)", "__bases__"),
}


def swap_case(route, module, cls, other_module, other):
    code, attribute = SWAPS[route]
    message = (f"{attribute} assignment: '{other_module}.{other}' deallocator differs from "
               f"'{module}.{cls}'")
    owner = (f"class Arm({cls}): pass\nobj = make(Arm, {cls})" if attribute == "__bases__"
             else f"obj = make({cls})")
    return f"""{owner}
kind = type(obj)
before = use(obj, {cls})
refused({code!r}, {message!r}, obj=obj, other={other})
assert type(obj) is kind and {cls} in kind.__mro__ and {other} not in kind.__mro__
assert use(obj, {cls}).tobytes() == before.tobytes()
del obj
gc.collect()
"""


CASES = (
    [pytest.param(pickling_case(form, kind, MODULES[i].__name__, NAMES[i]),
                  id=f"{NAMES[i]} {kind}: {form}")
     for i in range(3) for kind in INSTANCES for form in PICKLING]
    + [pytest.param(swap_case(route, MODULES[a].__name__, NAMES[a], MODULES[b].__name__,
                              NAMES[b]),
                    id=f"{NAMES[a]} to {NAMES[b]}: {route}")
       for a in range(3) for b in range(3) if a != b for route in SWAPS]
)


@pytest.mark.parametrize("body", CASES)
def test_pickling_copying_and_class_swaps_are_refused_without_ending_the_process(body):
    run_child(body)


# ---------------------------------------------------------------------------
# What callers rely on
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("cls", CLASSES, ids=NAMES)
def test_subclasses_of_one_class_can_swap_classes_and_keep_their_results(cls):
    class Left(cls):
        pass

    class Right(cls):
        def tag(self):
            return "right"

    obj = make(Left, cls)
    before = use(obj, cls)
    obj.__class__ = Right
    assert type(obj) is Right and obj.__class__ is Right and isinstance(obj, cls)
    assert obj.tag() == "right"
    assert_same_bits(use(obj, cls), before)
    object.__setattr__(obj, "__class__", Left)
    assert_same_bits(use(obj, cls), before)


@pytest.mark.parametrize("cls", CLASSES, ids=NAMES)
def test_the_classes_can_still_be_patched(cls):
    obj = make(cls)
    before = use(obj, cls)
    with mock.patch.object(cls, METHOD[cls], return_value="patched"):
        assert getattr(obj, METHOD[cls])(Q) == "patched"
    cls.extra = 1
    assert obj.extra == 1
    del cls.extra
    assert_same_bits(use(obj, cls), before)
    assert obj.__class__ is cls and type(obj) is cls


@pytest.mark.parametrize("cls", CLASSES, ids=NAMES)
def test_a_subclass_that_defines_its_own_reduce_pickles_and_copies_at_every_protocol(cls):
    class Picklable(cls):
        def __reduce__(self):
            return make, (cls,)

    obj = make(Picklable, cls)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        again = pickle.loads(pickle.dumps(obj, protocol))
        assert type(again) is cls
        assert_same_bits(use(again, cls), use(obj, cls))
    assert type(copy.copy(obj)) is cls and type(copy.deepcopy(obj)) is cls
