/*
 * The hand-written model run over arrays of lanes, shared out over threads
 * with OpenMP, in two ways: a plain loop, one lane per call (its branches
 * and calls keep GCC from vectorising it), and a vectorised loop, one
 * register of `width` lanes per call. Inputs and outputs are the host's
 * many-lane arrays, one array per coordinate or channel.
 */
#pragma once

#include <omp.h>

#include <algorithm>
#include <vector>

#include "hand_model.h"
#include "kelvane/lane_call.h"

namespace hand {

template <int C> struct Outputs {
    std::vector<float> value[C], pdf, wo[3];
    std::vector<uint32_t> lobe;
    explicit Outputs(size_t n) : pdf(n), lobe(n) {
        for (auto &v : value)
            v.resize(n);
        for (auto &v : wo)
            v.resize(n);
    }
};

using Op = kelvane::LaneOperation;

/// Lanes [i, i + lanes of T) of one operation.
template <Op op, typename T, int C>
inline void run_lanes(const Params<C> &p, const kelvane::LaneInputs &in, Outputs<C> &out, size_t i) {
    auto at = [&](const std::vector<float> &v) { return load(v.data() + i, T{}); };
    V3<T> wi{at(in.wi[0]), at(in.wi[1]), at(in.wi[2])};
    if constexpr (op == Op::eval) {
        T v[C];
        eval(p, wi, V3<T>{at(in.wo[0]), at(in.wo[1]), at(in.wo[2])}, v);
        for (int c = 0; c < C; ++c)
            store(out.value[c].data() + i, v[c]);
    } else if constexpr (op == Op::pdf) {
        store(out.pdf.data() + i, pdf(p, wi, V3<T>{at(in.wo[0]), at(in.wo[1]), at(in.wo[2])}));
    } else {
        Sample<T, C> s = sample(p, wi, at(in.u[0]), at(in.u[1]), at(in.u[2]));
        store(out.wo[0].data() + i, s.wo.x), store(out.wo[1].data() + i, s.wo.y), store(out.wo[2].data() + i, s.wo.z);
        store(out.pdf.data() + i, s.pdf);
        store(out.lobe.data() + i, s.lobe);
        for (int c = 0; c < C; ++c)
            store(out.value[c].data() + i, s.weight[c]);
    }
}

/// Calls body.template operator()<op>() for the operation chosen at run time.
template <typename Body> void with_operation(Op op, Body &&body) {
    switch (op) {
    case Op::eval: return body.template operator()<Op::eval>();
    case Op::pdf: return body.template operator()<Op::pdf>();
    case Op::sample: return body.template operator()<Op::sample>();
    }
}

/// One lane per call, blocks of 4096 lanes shared out over `threads`.
template <int C>
void plain_loop(Op op, const Params<C> &p, const kelvane::LaneInputs &in, Outputs<C> &out, int threads) {
    const long n = static_cast<long>(in.size());
    with_operation(op, [&]<Op o>() {
#pragma omp parallel for num_threads(threads) schedule(dynamic, 4096)
        for (long i = 0; i < n; ++i)
            run_lanes<o, float>(p, in, out, size_t(i));
    });
}

/// One register per call, shared out over `threads` in blocks handed out
/// as threads come free: about four per thread, of 64 to 1024 registers
/// (enough work to hide the hand-out, few enough to even out a busy
/// machine); the lanes past the last whole register one by one.
template <int C>
void vector_loop(Op op, const Params<C> &p, const kelvane::LaneInputs &in, Outputs<C> &out, int threads) {
    const long registers = static_cast<long>(in.size() / width);
    const long block = std::clamp(registers / (4L * threads), 64L, 1024L);
    with_operation(op, [&]<Op o>() {
#pragma omp parallel for num_threads(threads) schedule(dynamic, block)
        for (long r = 0; r < registers; ++r)
            run_lanes<o, Floats>(p, in, out, size_t(r) * width);
        for (size_t i = size_t(registers) * width; i < in.size(); ++i)
            run_lanes<o, float>(p, in, out, i);
    });
}

} // namespace hand
