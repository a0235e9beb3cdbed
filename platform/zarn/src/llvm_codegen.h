/*
 * Kernel to LLVM IR: one function per kernel,
 *
 *     void name(const void *const *inputs, void *const *outputs,
 *               const uint32_t *literals, void *sums, uint64_t count,
 *               uint64_t valid, uint32_t first_lane)
 *
 * that computes `count` lanes (a multiple of the width) of every output,
 * `width` lanes per step as LLVM vectors. Pointers point at the first lane
 * to compute; inputs of one element are read once and broadcast. Literals
 * are read from `literals`, the bits of the kernel's k-th literal
 * instruction at k, so that one compiled function serves every value of
 * them (few float literals are read in every step, as constants would be;
 * many, once before the loop); after them come the last index of every
 * table that gathers read, in the order of the inputs; operations
 * on uniform values alone run once, before the loop. The
 * counter yields first_lane + the lane's place. The k-th Sum instruction
 * adds the lanes below `valid` into the k-th SumAccumulators at `sums`
 * (kernel_sum.h); its output pointer is not used.
 * There is no scalar remainder: the caller runs the last partial step on
 * padded copies, so every lane goes through the same code.
 */
#pragma once

#include <memory>
#include <string>

#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include "kernel.h"

namespace zarn::native {

struct CodegenOptions {
    unsigned width = 8; ///< lanes per vector step
    bool fused = true;  ///< use fused multiply-add inside the elementary functions
    std::string cpu;      ///< target CPU and features the code may use ("" = the target's default)
    std::string features;
};

using KernelFunction = void (*)(const void *const *inputs, void *const *outputs, const uint32_t *literals,
                                void *sums, uint64_t count, uint64_t valid, uint32_t first_lane);

std::unique_ptr<llvm::Module> emit_kernel(const Kernel &kernel, const std::string &name,
                                          llvm::LLVMContext &context, const CodegenOptions &options);

} // namespace zarn::native
