// Holding the simulator's inputs within their working ranges. A value that is not a number
// is held at the lower bound, so a bad input can never reach the Poisson sampler or the
// payoff as NaN.
#pragma once

namespace hv::simulator {

inline double held_within(double v, double lo, double hi) {
    if (v > hi) return hi;
    return v >= lo ? v : lo;
}

inline double at_least(double v, double lo) { return v > lo ? v : lo; }

}  // namespace hv::simulator
