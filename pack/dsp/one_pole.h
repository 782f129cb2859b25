// The step of a one-pole envelope towards its target.
#pragma once

// target + (envelope - target) x coef, worked in double, or in two double
// lanes at once (D = __m128d). The modules' fast paths run this same
// function, so they give the bits of the step taken one sample at a time.
template <class D>
inline D OnePoleStep(D target, D envelope, D coef) {
    return target + (envelope - target) * coef;
}
