/*
 * The native evaluator. A kernel's shape (its instructions, which inputs
 * are broadcasts, which instructions are outputs) is the key of a cache of
 * compiled functions; the lane count, the data and the values of literals
 * are not part of it, so the same recording over new data, over another
 * number of lanes or with other constants (a material's absorption, a lobe
 * width) reuses the code. The cache is bounded
 * (kernel_cache.h): the least recently used kernel's code is freed.
 *
 * Lanes are cut into blocks, a multiple of the vector width each, that run
 * on the thread pool; only the kernel's last step may be partial, and it
 * runs on padded copies of its lanes. Every lane goes through the same
 * vector code, so results do not depend on the thread count. A kernel with
 * sums runs in the chunks of kernel_sum.h, each adding into accumulators of
 * its own, combined in chunk order at the end: the interpreter's bits.
 */
#include "llvm_evaluator.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/ExecutionEngine/Orc/ThreadSafeModule.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/Host.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Target/TargetMachine.h>

#include "block_interpreter.h"
#include "kernel_cache.h"
#include "kernel_sum.h"
#include "llvm_codegen.h"
#include "thread_pool.h"
#include "types.h"

namespace zarn {
namespace {

using native::KernelFunction;

/// Lanes per task, at most: enough work to hide the hand-out, small
/// enough that several blocks land on each worker; and at least, so that a
/// small kernel runs on the calling thread without waking the others.
constexpr size_t max_block_lanes = 16384;
constexpr size_t min_block_lanes = 1024;

template <class T> T take(llvm::Expected<T> value, const char *what) {
    if (!value)
        jit_fail("llvm evaluator: %s: %s", what, llvm::toString(value.takeError()).c_str());
    return std::move(*value);
}

void check(llvm::Error error, const char *what) {
    if (error)
        jit_fail("llvm evaluator: %s: %s", what, llvm::toString(std::move(error)).c_str());
}

/// The widest vector of floats the host handles well.
unsigned host_width(const llvm::StringMap<bool> &features) {
    auto has = [&](const char *name) {
        auto found = features.find(name);
        return found != features.end() && found->second;
    };
    if (has("avx512f"))
        return 16;
    if (has("avx"))
        return 8;
    return 4;
}

/// Everything the generated code depends on, as bytes.
std::string shape_key(const Kernel &kernel) {
    std::string key;
    key.reserve(kernel.instructions.size() * 20 + kernel.inputs.size() * 2 + kernel.outputs.size() * 4);
    auto put = [&key](const auto &value) {
        key.append(reinterpret_cast<const char *>(&value), sizeof(value));
    };
    put(kernel.instructions.size());
    for (const Instruction &ins : kernel.instructions) {
        put(static_cast<uint8_t>(ins.op));
        put(static_cast<uint8_t>(ins.type));
        put(static_cast<uint8_t>(ins.operand_type));
        put(static_cast<uint8_t>(ins.operand_count));
        for (uint32_t k = 0; k < ins.operand_count; ++k)
            put(ins.operands[k]);
        if (ins.op == Op::Memory || ins.op == Op::Gather)
            put(ins.literal); // the input's index; a literal's value is an argument
    }
    put(kernel.inputs.size());
    for (const KernelInput &input : kernel.inputs) {
        put(static_cast<uint8_t>(input.type));
        put(static_cast<uint8_t>(input.size == 1));
        put(static_cast<uint8_t>(input.table)); // its length is an argument
    }
    for (const KernelOutput &output : kernel.outputs)
        put(output.instruction);
    return key;
}

/// Compiling takes time that grows faster than the kernel's length (about
/// 0.2 ms per operation at ten thousand), while interpreting costs a few
/// nanoseconds per operation and lane. A long kernel over few lanes, such as
/// the reverse pass of a long recording, would spend seconds compiling code
/// that runs once for milliseconds; the interpreter runs it instead. Both
/// give the same bits.
constexpr size_t long_kernel_operations = 2048;
constexpr size_t lanes_worth_compiling_long_kernels = size_t(1) << 17;

/// A kernel of one lane (the arithmetic of a few parameters) gains nothing
/// from vectors either.
bool worth_compiling(const Kernel &kernel) {
    if (kernel.lanes == 1)
        return false;
    return kernel.lanes >= lanes_worth_compiling_long_kernels || kernel.operation_count() <= long_kernel_operations;
}

class LlvmEvaluator final : public Evaluator {
public:
    LlvmEvaluator() {
        kernel_cache_capacity(); // a bad ZARN_KERNEL_CACHE fails here, before any evaluation
        llvm::InitializeNativeTarget();
        llvm::InitializeNativeTargetAsmPrinter();
        llvm::orc::JITTargetMachineBuilder builder =
            take(llvm::orc::JITTargetMachineBuilder::detectHost(), "host detection");
        builder.setCodeGenOptLevel(llvm::CodeGenOpt::Aggressive);
        llvm::StringMap<bool> features;
        llvm::sys::getHostCPUFeatures(features);
        m_options.width = host_width(features);
        // The elementary functions round exactly as the library's scalar ones.
#if defined(__FMA__)
        m_options.fused = true;
#else
        m_options.fused = false;
#endif
        m_options.cpu = builder.getCPU();
        m_options.features = builder.getFeatures().getString();
        m_machine = take(builder.createTargetMachine(), "target machine");
        m_jit = take(llvm::orc::LLJITBuilder().setJITTargetMachineBuilder(builder).create(), "JIT");
    }

    RunReport run(const Kernel &kernel) override {
        if (kernel.lanes == 0)
            return {};
        if (!worth_compiling(kernel))
            return m_interpreter->run(kernel);
        RunReport report;
        std::string key = shape_key(kernel);
        KernelFunction function;
        if (Compiled *found = m_cache.find(key)) {
            function = found->function;
            report.cache_hit = true;
        } else {
            // Room first: the kernel dropped may be the one run last.
            report.evicted = m_cache.trim(kernel_cache_capacity() - 1);
            Compiled made = compile(kernel);
            function = made.function;
            m_cache.insert(std::move(key), std::move(made));
            report.compiled = true;
        }
        execute(kernel, function);
        return report;
    }

private:
    /// A kernel's code and what frees it.
    struct Compiled {
        KernelFunction function = nullptr;
        llvm::orc::ResourceTrackerSP tracker;
    };

    Compiled compile(const Kernel &kernel) {
        std::string name = "zarn_kernel_" + std::to_string(++m_serial);
        auto context = std::make_unique<llvm::LLVMContext>();
        std::unique_ptr<llvm::Module> module = native::emit_kernel(kernel, name, *context, m_options);
        module->setDataLayout(m_jit->getDataLayout());
        module->setTargetTriple(m_jit->getTargetTriple().str());
        if (llvm::verifyModule(*module, &llvm::errs()))
            jit_fail("llvm evaluator: the code made for a kernel of %zu instructions is invalid",
                     kernel.instructions.size());
        optimise(*module);
        Compiled made;
        made.tracker = m_jit->getMainJITDylib().createResourceTracker();
        check(m_jit->addIRModule(made.tracker, llvm::orc::ThreadSafeModule(std::move(module), std::move(context))),
              "adding a kernel");
        llvm::JITEvaluatedSymbol symbol = take(m_jit->lookup(name), "finding a kernel");
        made.function = reinterpret_cast<KernelFunction>(symbol.getAddress());
        return made;
    }

    /// Frees a kernel's code and its symbol. Should that fail, the code stays
    /// mapped and unused: nothing else depends on it.
    static void drop(Compiled &compiled) { llvm::consumeError(compiled.tracker->remove()); }

    /// The standard scalar pipeline: the code is vectorised already, so the
    /// loop and SLP vectorisers (and unrolling) would only cost time.
    void optimise(llvm::Module &module) {
        llvm::LoopAnalysisManager loops;
        llvm::FunctionAnalysisManager functions;
        llvm::CGSCCAnalysisManager sccs;
        llvm::ModuleAnalysisManager modules;
        llvm::PipelineTuningOptions tuning;
        tuning.LoopVectorization = false;
        tuning.SLPVectorization = false;
        tuning.LoopUnrolling = false;
        llvm::PassBuilder passes(m_machine.get(), tuning);
        passes.registerModuleAnalyses(modules);
        passes.registerCGSCCAnalyses(sccs);
        passes.registerFunctionAnalyses(functions);
        passes.registerLoopAnalyses(loops);
        passes.crossRegisterProxies(loops, functions, sccs, modules);
        passes.buildPerModuleDefaultPipeline(llvm::OptimizationLevel::O2).run(module, modules);
    }

    /// Lanes per task: a sum's chunk (kernel_sum.h), else a few blocks per
    /// worker, with enough work in each that handing it out costs little.
    size_t block_lanes(const Kernel &kernel) const {
        if (kernel.has_sums())
            return sum_chunk_lanes;
        size_t width = m_options.width, workers = thread_pool().size();
        size_t per_worker = (kernel.lanes + workers * 4 - 1) / (workers * 4);
        return std::clamp((per_worker + width - 1) / width * width, min_block_lanes, max_block_lanes);
    }

    void execute(const Kernel &kernel, KernelFunction function) const {
        size_t width = m_options.width, lanes = kernel.lanes;
        Arguments args;
        for (const KernelInput &input : kernel.inputs)
            args.inputs.push_back(static_cast<const char *>(input.data));
        for (const Instruction &ins : kernel.instructions) {
            if (ins.op == Op::Literal)
                args.literals.push_back(ins.literal);
            if (ins.op == Op::Sum)
                args.sum_types.push_back(ins.type);
        }
        for (const KernelInput &input : kernel.inputs) // tables are never empty
            if (input.table)
                args.literals.push_back(uint32_t(std::min<size_t>(input.size - 1, UINT32_MAX)));
        std::vector<uint32_t> sum_of(kernel.instructions.size(), 0);
        for (size_t i = 0, k = 0; i < kernel.instructions.size(); ++i)
            if (kernel.instructions[i].op == Op::Sum)
                sum_of[i] = static_cast<uint32_t>(k++);
        std::vector<void *> sum_outputs(args.sum_types.size());
        for (const KernelOutput &output : kernel.outputs) {
            const Instruction &ins = kernel.instructions[output.instruction];
            bool sum = ins.op == Op::Sum;
            if (sum)
                sum_outputs[sum_of[output.instruction]] = output.data;
            args.outputs.push_back(sum ? nullptr : static_cast<char *>(output.data));
            args.output_sizes.push_back(element_size(ins.type));
        }

        // Whole steps go straight to memory; the block with the last partial
        // step runs it on padded copies.
        size_t whole = lanes / width * width, block = block_lanes(kernel);
        size_t blocks = (lanes + block - 1) / block, sums = args.sum_types.size();
        std::vector<std::vector<uint64_t>> partials(sums, std::vector<uint64_t>(blocks));
        thread_pool().run(blocks, [&](size_t b, size_t) {
            std::vector<SumAccumulators> accumulators(sums);
            size_t first = b * block, end = std::min(first + block, lanes), whole_end = std::min(end, whole);
            if (whole_end > first)
                run_whole(kernel, function, args, accumulators.data(), first, whole_end - first);
            if (end > whole)
                run_tail(kernel, function, args, accumulators.data(), whole);
            for (size_t k = 0; k < sums; ++k)
                partials[k][b] = combine_chunk(accumulators[k], args.sum_types[k]);
        });
        for (size_t k = 0; k < sums; ++k) {
            uint32_t bits = combine_chunks(partials[k], args.sum_types[k]);
            std::memcpy(sum_outputs[k], &bits, 4);
        }
    }

    /// What every call of one kernel shares.
    struct Arguments {
        std::vector<const char *> inputs;
        std::vector<char *> outputs; ///< null for sums
        std::vector<size_t> output_sizes;
        std::vector<uint32_t> literals;
        std::vector<VarType> sum_types;
    };

    /// Lanes [first, first + count), a multiple of the width.
    void run_whole(const Kernel &kernel, KernelFunction function, const Arguments &args, SumAccumulators *sums,
                   size_t first, size_t count) const {
        std::vector<const void *> in(args.inputs.size());
        std::vector<void *> out(args.outputs.size());
        for (size_t k = 0; k < in.size(); ++k)
            in[k] = kernel.inputs[k].size == 1 || kernel.inputs[k].table
                        ? args.inputs[k]
                        : args.inputs[k] + first * element_size(kernel.inputs[k].type);
        for (size_t k = 0; k < out.size(); ++k)
            out[k] = args.outputs[k] ? args.outputs[k] + first * args.output_sizes[k] : nullptr;
        function(in.data(), out.data(), args.literals.data(), sums, count, count, static_cast<uint32_t>(first));
    }

    /// The last partial step, from `first`, on copies padded with zeros to
    /// the width; only its real lanes add into sums.
    void run_tail(const Kernel &kernel, KernelFunction function, const Arguments &args, SumAccumulators *sums,
                  size_t first) const {
        size_t width = m_options.width, count = kernel.lanes - first;
        std::vector<std::vector<char>> staged_in, staged_out(args.outputs.size());
        std::vector<const void *> in;
        std::vector<void *> out;
        for (size_t k = 0; k < args.inputs.size(); ++k) {
            const KernelInput &input = kernel.inputs[k];
            if (input.size == 1 || input.table) {
                in.push_back(args.inputs[k]);
                continue;
            }
            size_t bytes = element_size(input.type);
            staged_in.emplace_back(width * bytes, 0);
            std::memcpy(staged_in.back().data(), args.inputs[k] + first * bytes, count * bytes);
            in.push_back(staged_in.back().data());
        }
        for (size_t k = 0; k < args.outputs.size(); ++k) {
            if (args.outputs[k])
                staged_out[k].assign(width * args.output_sizes[k], 0);
            out.push_back(args.outputs[k] ? staged_out[k].data() : nullptr);
        }
        function(in.data(), out.data(), args.literals.data(), sums, width, count, static_cast<uint32_t>(first));
        for (size_t k = 0; k < args.outputs.size(); ++k)
            if (args.outputs[k])
                std::memcpy(args.outputs[k] + first * args.output_sizes[k], staged_out[k].data(),
                            count * args.output_sizes[k]);
    }

    native::CodegenOptions m_options;
    std::unique_ptr<llvm::TargetMachine> m_machine;
    std::unique_ptr<llvm::orc::LLJIT> m_jit;
    size_t m_serial = 0; ///< names every kernel apart, dropped ones too
    std::unique_ptr<Evaluator> m_interpreter = make_block_interpreter();
    KernelCache<Compiled> m_cache{drop}; // dropped before the JIT that holds the code
};

} // namespace

std::unique_ptr<Evaluator> make_llvm_evaluator() { return std::make_unique<LlvmEvaluator>(); }

} // namespace zarn
