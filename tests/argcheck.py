"""What the binding makes of an argument, and how the property tests state an expected outcome."""
import math

import numpy as np
import pytest
from hypothesis import event
from hypothesis import strategies as st

INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1
NAN = float("nan")

GARBAGE = ["text", {"k": 1.0}, [[1.0, 2.0], [3.0]], object(), None, b"\x00\x01"]


class Tagged(np.ndarray):
    pass


class Refused(Exception):
    """Expected outcome: exception type and exact message (None: any binding TypeError)."""

    def __init__(self, kind, message=None):
        super().__init__(kind, message)
        self.kind, self.message = kind, message


def rarely(draw, one_in):
    """True about once in `one_in` draws, so that most examples reach the computation."""
    return draw(st.integers(1, one_in)) == one_in


def convert(obj, dtype):
    try:
        return np.array(obj, dtype=dtype)
    except Exception:
        raise Refused(TypeError) from None


def convert_int32(value):
    if isinstance(value, (float, str)) or value is None or not INT32_MIN <= int(value) <= INT32_MAX:
        raise Refused(TypeError)
    return int(value)


def convert_float(value):
    if isinstance(value, (str, bytes)) or value is None:
        raise Refused(TypeError)
    return float(value)


def outcome(fn, *args):
    try:
        return fn(*args)
    except Refused as r:
        return r


def assert_refused(expected, call):
    event(f"refused: {expected.kind.__name__} {expected.message or ''}".rstrip())
    with pytest.raises(Exception) as info:
        call()
    assert type(info.value) is expected.kind, f"{info.value!r}, expected {expected.kind.__name__}"
    if expected.message is not None:
        assert str(info.value) == expected.message


def misaligned(a):
    """The same values in storage that starts one byte past an aligned address."""
    a = np.asarray(a)
    if a.dtype.hasobject:
        return a
    out = np.zeros(a.nbytes + 1, np.uint8)[1:].view(a.dtype).reshape(a.shape)
    out[...] = a
    return out


def _root(a):
    while isinstance(a.base, np.ndarray):
        a = a.base
    return a


def snapshot(objects):
    """Exact image of every argument, including the hidden parts of a view's buffer."""
    out = []
    for obj in objects:
        if isinstance(obj, np.ndarray):
            root = _root(obj)
            out.append((root.dtype.str, root.shape, root.tobytes()))
        else:
            out.append(repr(obj))
    return out


def bits(x):
    """Exact bit image of float values: NaN equals the same NaN, -0.0 differs from 0.0."""
    return np.asarray(x, dtype=np.float64).view(np.int64).tolist()


def same_value(a, b):
    return a == b or (math.isnan(a) and math.isnan(b))


ODD_BOTTOMS = [(0.0, 0.0, 0.0, 2.0), (0.1, 0.0, 0.0, 1.0), (0.0, 0.0, 0.0, 0.0),
               (NAN, 0.0, 0.0, 1.0)]
