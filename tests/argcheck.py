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
    """True about once in `one_in` draws, so that most examples reach the computation: awkward
    inputs are sprinkled over ordinary ones, since one NaN anywhere in a chain would otherwise
    hide every other fault behind NaN."""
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


# How the property tests pass a logical array. A layout or container keeps every value; a cast
# may change values (NaN into an integer, a wide value into float16); "garbage" is something
# NumPy cannot read as the array at all.
LAYOUTS = ["fortran", "transposed_view", "strided", "negative_strides", "big_endian", "list",
           "tuple", "readonly", "subclass", "misaligned"]
CASTS = ["float32", "float16", "int64", "int8", "uint16", "bool", "object", "complex"]


def present(a, how):
    """`a` passed as the layout, container or cast named `how`."""
    if how == "as_is":
        return a
    if how == "fortran":
        return np.asfortranarray(a)
    if how == "transposed_view":
        return np.ascontiguousarray(a.T).T
    if how == "strided":
        if not a.ndim:
            return a.copy()
        # Every other element along every axis of a larger buffer.
        big = np.full(tuple(2 * s + 1 for s in a.shape), 99, dtype=a.dtype)
        view = big[tuple(slice(1, None, 2) for _ in a.shape)]
        view[...] = a
        return view
    if how == "negative_strides":
        return np.flip(np.flip(a).copy())
    if how == "big_endian":
        return a.astype(a.dtype.newbyteorder(">"))
    if how == "list":
        return a.tolist()
    if how == "tuple":
        return tuple(a.tolist()) if a.ndim else a.tolist()
    if how == "readonly":
        b = a.copy()
        b.flags.writeable = False
        return b
    if how == "subclass":
        return a.view(Tagged)
    if how == "misaligned":
        return misaligned(a)
    return a.astype(how)


def _keeps_array(a, how):
    """Whether `how` passes the very values and shape of `a`."""
    if how in ("list", "tuple"):
        # A nested list has no length for an axis after an empty one ((0, 1) comes back as
        # (0,)), and its ints are range-checked into int32 where an int64 array is cast.
        wide = a.dtype.kind == "i" and a.size and not INT32_MIN <= a.min() <= a.max() <= INT32_MAX
        return np.array(a.tolist()).shape == a.shape and not wide
    if how in CASTS:
        return how == "int64" and a.dtype.kind == "i"
    return how != "garbage"


@st.composite
def presented(draw, a, as_is=1, unsigned=True, garbage=False, lossless=False):
    """The same logical array in another dtype, memory layout or container; anything but an
    array is passed as it is. `as_is` weighs the unchanged array against the one of each other
    kind; unsigned=False leaves out uint16 (it wraps negative values), garbage=True adds
    objects that are no array at all, and lossless=True keeps only what passes the same values
    in the same shape."""
    if not isinstance(a, np.ndarray):
        return a
    kinds = ["as_is"] * as_is + LAYOUTS + [k for k in CASTS if unsigned or k != "uint16"]
    if lossless:
        kinds = [k for k in kinds if _keeps_array(a, k)]
    elif garbage:
        kinds.append("garbage")
    how = draw(st.sampled_from(kinds))
    if how == "garbage":
        return draw(st.sampled_from(GARBAGE))
    return present(a, how)


def other_shape(draw, a):
    """A wrong shape for one array of rank 1 or more, keeping its values where they fit."""
    how = draw(st.sampled_from(["add_axis", "scalar", "extra_row", "drop_row", "flatten",
                                "transpose", "as_4x4", "truncate"]))
    if how == "add_axis":
        return a[..., None]
    if how == "scalar":
        return np.array(a.reshape(-1)[0] if a.size else 0, dtype=a.dtype)
    if how == "extra_row":
        return np.concatenate([a, np.zeros((1,) + a.shape[1:], a.dtype)])
    if how == "drop_row" and len(a):
        return a[1:]
    if how == "flatten" and a.ndim > 1:
        return a.reshape(-1)
    if how == "as_4x4" and a.ndim == 2 and a.shape[1] == 16:
        return a.reshape(-1, 4, 4)
    if how == "truncate" and a.ndim >= 2:
        return a[..., :-1]
    # Where the drawn change would keep the shape: transposed, or a leading axis.
    if a.ndim >= 2 and a.shape[0] != a.shape[-1]:
        return a.T
    return a[None, :]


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
