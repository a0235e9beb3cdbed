/*
 * Scatters: operations that write each lane to a place its data decides,
 * run eagerly on evaluated operands (as reductions are). Lanes go in fixed
 * blocks whose size depends only on the number of lanes (and, for a
 * scatter-add, on the target's size), never on the thread count; each
 * block works on its own, and blocks are combined in their order, so the
 * results are the same to the bit however many threads ran them.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "memory_views.h"
#include "recorder.h"
#include "scheduler.h"
#include "thread_pool.h"
#include "types.h"

namespace zarn {
namespace {

constexpr size_t block_lanes = size_t(1) << 14;
/// At most this many partial sums (one per block and target element) are kept at once.
constexpr size_t max_partials = size_t(1) << 22;

/// Few blocks run on the calling thread: waking the pool would cost more than they do.
constexpr size_t blocks_worth_the_pool = 5;

void run_blocks(size_t blocks, const ThreadPool::Task &task) {
    if (blocks < blocks_worth_the_pool) {
        for (size_t b = 0; b < blocks; ++b)
            task(b, 0);
    } else {
        thread_pool().run(blocks, task);
    }
}

/// An evaluated operand: a buffer, or one value for every lane.
template <class T> struct Lanes {
    const T *data;
    bool uniform;
    T operator[](size_t i) const { return data[uniform ? 0 : i]; }
};

template <class T> Lanes<T> lanes_of(const Variable &v) {
    if (v.op == Op::Literal)
        return {reinterpret_cast<const T *>(&v.literal), true};
    return {static_cast<const T *>(v.buffer.data()), v.size == 1};
}

/// Lanes per block of a scatter-add into `size` elements: the fixed block,
/// or longer ones when a partial sum for every block and element would not fit.
size_t scatter_block(size_t lanes, size_t size) {
    size_t blocks = std::max<size_t>(1, max_partials / std::max<size_t>(size, 1));
    size_t block = std::max(block_lanes, (lanes + blocks - 1) / blocks);
    return (block + block_lanes - 1) / block_lanes * block_lanes;
}

/// Sums of floats in double, of unsigned integers modulo 2^32.
template <class T> using Sum = std::conditional_t<std::is_same_v<T, float>, double, uint32_t>;

template <class T>
void scatter_add_lanes(Lanes<T> values, Lanes<uint32_t> index, size_t lanes, T *out, size_t size) {
    const size_t block = scatter_block(lanes, size), blocks = (lanes + block - 1) / block;
    std::vector<Sum<T>> partial(blocks * size, Sum<T>(0));
    run_blocks(blocks, [&](size_t b, size_t) {
        Sum<T> *sums = partial.data() + b * size;
        for (size_t i = b * block, end = std::min(lanes, i + block); i < end; ++i) {
            uint32_t j = index[i];
            if (j < size)
                sums[j] += Sum<T>(values[i]);
        }
    });
    const size_t targets = (size + block_lanes - 1) / block_lanes;
    run_blocks(targets, [&](size_t t, size_t) {
        for (size_t j = t * block_lanes, end = std::min(size, j + block_lanes); j < end; ++j) {
            Sum<T> total(0);
            for (size_t b = 0; b < blocks; ++b)
                total += partial[b * size + j];
            out[j] = T(total);
        }
    });
}

void compress_lanes(Lanes<uint8_t> mask, size_t lanes, std::vector<size_t> &first, uint32_t *out) {
    const size_t blocks = first.size() - 1;
    run_blocks(blocks, [&](size_t b, size_t) {
        size_t k = first[b];
        for (size_t i = b * block_lanes, end = std::min(lanes, i + block_lanes); i < end; ++i)
            if (mask[i])
                out[k++] = static_cast<uint32_t>(i);
    });
}

} // namespace
} // namespace zarn

using namespace zarn;

uint32_t jit_var_scatter_add(uint32_t values, uint32_t index, size_t size) {
    const char *name = "jit_var_scatter_add";
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    Variable &v = r.checked(values, name), &at = r.checked(index, name);
    if (at.type != VarType_UInt32)
        jit_fail("%s(): the index must be of type uint32, not %s", name, type_name(at.type));
    if (v.type != VarType_Float32 && v.type != VarType_UInt32)
        jit_fail("%s(): values of type %s cannot be added", name, type_name(v.type));
    if (v.backend != at.backend)
        jit_fail("%s(): mixed back ends (%s and %s)", name, backend_name(v.backend), backend_name(at.backend));
    if (v.size != at.size && v.size != 1 && at.size != 1)
        jit_fail("%s(): incompatible sizes (%zu and %zu)", name, v.size, at.size);
    const size_t lanes = v.size == 1 ? at.size : v.size;
    const VarType type = v.type;
    const JitBackend backend = v.backend;
    schedule(r, values);
    schedule(r, index);
    evaluate_scheduled(r);
    make_contiguous(r, values);
    make_contiguous(r, index);
    uint32_t result = record_memory(r, backend, type, size);
    void *out = r[result].buffer.data();
    if (type == VarType_Float32)
        scatter_add_lanes(lanes_of<float>(r[values]), lanes_of<uint32_t>(r[index]), lanes, static_cast<float *>(out),
                          size);
    else
        scatter_add_lanes(lanes_of<uint32_t>(r[values]), lanes_of<uint32_t>(r[index]), lanes,
                          static_cast<uint32_t *>(out), size);
    return result;
}

uint32_t jit_var_compress(uint32_t mask) {
    const char *name = "jit_var_compress";
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    Variable &m = r.checked(mask, name);
    if (m.type != VarType_Bool)
        jit_fail("%s(): the mask must be of type bool, not %s", name, type_name(m.type));
    const size_t lanes = m.size;
    const JitBackend backend = m.backend;
    if (lanes > size_t(UINT32_MAX) + 1)
        jit_fail("%s(): %zu lanes have no 32-bit indices", name, lanes);
    evaluate(r, mask);
    Lanes<uint8_t> bits = lanes_of<uint8_t>(r[mask]);
    // Count each block's lanes, then write each block's indices from its first place on.
    const size_t blocks = (lanes + block_lanes - 1) / block_lanes;
    std::vector<size_t> first(blocks + 1, 0);
    run_blocks(blocks, [&](size_t b, size_t) {
        size_t count = 0;
        for (size_t i = b * block_lanes, end = std::min(lanes, i + block_lanes); i < end; ++i)
            count += bits[i];
        first[b + 1] = count;
    });
    for (size_t b = 0; b < blocks; ++b)
        first[b + 1] += first[b];
    uint32_t result = record_memory(r, backend, VarType_UInt32, first[blocks]);
    compress_lanes(bits, lanes, first, static_cast<uint32_t *>(r[result].buffer.data()));
    return result;
}
