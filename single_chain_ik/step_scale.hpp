// choose_step_scale: the single-chain solver's adaptive step scale, from the size of the error.
#pragma once

namespace kin {

// 1.2x for moderate errors, 0.5x close to the target; 0.087 rad and 0.01 length units set the scale.
inline double choose_step_scale(double ep, double eo, double base_step) {
    const double ro = eo / 0.087;
    const double rp = ep / 0.01;
    const double r = ro > rp ? ro : rp;
    if (r > 2.0) return base_step;
    if (r > 1.0) return 1.2 * base_step;
    if (r > 0.5) return base_step;
    return 0.5 * base_step;
}

}  // namespace kin
