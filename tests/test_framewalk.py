import math

import numpy as np
import _framewalk


def test_quarter_turn_pins_the_rodrigues_form():
    fk = _framewalk.ChainFK(np.array([1]), np.array([0]), np.eye(4).reshape(1, 16),
                            np.array([[0.0, 0.0, 1.0]]), 1)
    flat = fk.fk_end(np.array([math.pi / 2])).reshape(-1).tolist()
    assert flat == [2.0**-53, -1.0, 0, 0, 1.0, 2.0**-53, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]
