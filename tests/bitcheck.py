"""Bit-pattern comparison of float64 results: the sign of zero counts, any NaN equals any NaN.

``==`` (and numpy's assert_array_equal) treats -0.0 and +0.0 as equal, so exactness tests
compare the arrays viewed as uint64 instead.
"""

import numpy as np

__all__ = ["bit_image", "same_bits", "assert_same_bits"]

_ONE_NAN = np.array([np.nan]).view(np.uint64)[0]


def bit_image(x):
    """uint64 image of a float64 array, every NaN replaced by one NaN pattern."""
    a = np.array(x, dtype=np.float64)
    image = a.view(np.uint64).copy()
    image[np.isnan(a)] = _ONE_NAN
    return image


def same_bits(actual, expected):
    a, b = bit_image(actual), bit_image(expected)
    return a.shape == b.shape and bool(np.array_equal(a, b))


def assert_same_bits(actual, expected, err_msg=""):
    a, b = bit_image(actual), bit_image(expected)
    assert a.shape == b.shape, f"shapes {a.shape} != {b.shape} {err_msg}"
    differ = np.argwhere(a != b)
    if len(differ):
        at = tuple(differ[0])
        got = np.array(actual, dtype=np.float64)[at]
        want = np.array(expected, dtype=np.float64)[at]
        raise AssertionError(f"{len(differ)} entries differ in their bits, first at {at}: "
                             f"{got!r} ({a[at]:#018x}) != {want!r} ({b[at]:#018x}) {err_msg}")
