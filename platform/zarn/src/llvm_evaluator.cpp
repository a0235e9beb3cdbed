/*
 * The native evaluator. A kernel's shape (its instructions with their
 * literal values, which inputs are broadcasts, which instructions are
 * outputs) is the key of a cache of compiled functions; the lane count and
 * the data are not part of it, so the same recording over new data, or
 * over another number of lanes, reuses the code.
 *
 * Lanes are cut into blocks, a multiple of the vector width each, that run
 * on the thread pool; only the kernel's last step may be partial, and it
 * runs on padded copies of its lanes. Every lane goes through the same
 * vector code, so results do not depend on the thread count.
 */
#include "llvm_evaluator.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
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
#include "llvm_codegen.h"
#include "thread_pool.h"
#include "types.h"

namespace zarn {
namespace {

using native::KernelFunction;

/// Lanes per task, at most: enough work to hide the hand-out, small
/// enough that several blocks land on each worker.
constexpr size_t max_block_lanes = 16384;
/// Operations per task, at least (lanes times the kernel's operations):
/// waking a worker costs more than a few thousand vector steps, so small
/// kernels run on fewer workers, or on the caller alone.
constexpr size_t min_block_work = size_t(1) << 18;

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
        if (is_leaf(ins.op) || ins.op == Op::Gather)
            put(ins.literal);
    }
    put(kernel.inputs.size());
    for (const KernelInput &input : kernel.inputs) {
        put(static_cast<uint8_t>(input.type));
        put(static_cast<uint8_t>(input.size == 1));
        put(static_cast<uint8_t>(input.table));
        if (input.table) // the bound of its gathers
            put(input.size);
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

bool worth_compiling(const Kernel &kernel) {
    return kernel.lanes >= lanes_worth_compiling_long_kernels || kernel.operation_count() <= long_kernel_operations;
}

class LlvmEvaluator final : public Evaluator {
public:
    LlvmEvaluator() {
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
        auto found = m_cache.find(key);
        KernelFunction function;
        if (found != m_cache.end()) {
            function = found->second;
            report.cache_hit = true;
        } else {
            function = compile(kernel);
            m_cache.emplace(std::move(key), function);
            report.compiled = true;
        }
        execute(kernel, function);
        return report;
    }

private:
    KernelFunction compile(const Kernel &kernel) {
        std::string name = "zarn_kernel_" + std::to_string(m_cache.size());
        auto context = std::make_unique<llvm::LLVMContext>();
        std::unique_ptr<llvm::Module> module = native::emit_kernel(kernel, name, *context, m_options);
        module->setDataLayout(m_jit->getDataLayout());
        module->setTargetTriple(m_jit->getTargetTriple().str());
        if (llvm::verifyModule(*module, &llvm::errs()))
            jit_fail("llvm evaluator: the code made for a kernel of %zu instructions is invalid",
                     kernel.instructions.size());
        optimise(*module);
        check(m_jit->addIRModule(llvm::orc::ThreadSafeModule(std::move(module), std::move(context))),
              "adding a kernel");
        llvm::JITEvaluatedSymbol symbol = take(m_jit->lookup(name), "finding a kernel");
        return reinterpret_cast<KernelFunction>(symbol.getAddress());
    }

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

    void execute(const Kernel &kernel, KernelFunction function) const {
        size_t width = m_options.width, lanes = kernel.lanes;
        std::vector<const char *> inputs;
        for (const KernelInput &input : kernel.inputs)
            inputs.push_back(static_cast<const char *>(input.data));
        std::vector<char *> outputs;
        std::vector<size_t> output_sizes;
        for (const KernelOutput &output : kernel.outputs) {
            outputs.push_back(static_cast<char *>(output.data));
            output_sizes.push_back(element_size(kernel.instructions[output.instruction].type));
        }

        // Whole steps go straight to memory, in blocks of a few per worker.
        size_t whole = lanes / width * width;
        ThreadPool &pool = thread_pool();
        size_t per_worker = (whole + pool.size() * 4 - 1) / (pool.size() * 4);
        size_t least = std::min(max_block_lanes, min_block_work / std::max<size_t>(1, kernel.operation_count()));
        size_t block = std::clamp((std::max(per_worker, least) + width - 1) / width * width, width, max_block_lanes);
        size_t blocks = (whole + block - 1) / block;
        if (blocks > 0) {
            pool.run(blocks, [&](size_t b, size_t) {
                size_t first = b * block, count = std::min(block, whole - first);
                std::vector<const void *> in(inputs.size());
                std::vector<void *> out(outputs.size());
                for (size_t k = 0; k < inputs.size(); ++k)
                    in[k] = kernel.inputs[k].size == 1 || kernel.inputs[k].table
                                ? inputs[k]
                                : inputs[k] + first * element_size(kernel.inputs[k].type);
                for (size_t k = 0; k < outputs.size(); ++k)
                    out[k] = outputs[k] + first * output_sizes[k];
                function(in.data(), out.data(), count, static_cast<uint32_t>(first));
            });
        }
        if (whole < lanes)
            run_tail(kernel, function, inputs, outputs, output_sizes, whole);
    }

    /// The last partial step, on copies padded with zeros to the width.
    void run_tail(const Kernel &kernel, KernelFunction function, const std::vector<const char *> &inputs,
                  const std::vector<char *> &outputs, const std::vector<size_t> &output_sizes,
                  size_t first) const {
        size_t width = m_options.width, count = kernel.lanes - first;
        std::vector<std::vector<char>> staged_in, staged_out;
        std::vector<const void *> in;
        std::vector<void *> out;
        for (size_t k = 0; k < inputs.size(); ++k) {
            const KernelInput &input = kernel.inputs[k];
            if (input.size == 1 || input.table) {
                in.push_back(inputs[k]);
                continue;
            }
            size_t bytes = element_size(input.type);
            staged_in.emplace_back(width * bytes, 0);
            std::memcpy(staged_in.back().data(), inputs[k] + first * bytes, count * bytes);
            in.push_back(staged_in.back().data());
        }
        for (size_t k = 0; k < outputs.size(); ++k) {
            staged_out.emplace_back(width * output_sizes[k], 0);
            out.push_back(staged_out.back().data());
        }
        function(in.data(), out.data(), width, static_cast<uint32_t>(first));
        for (size_t k = 0; k < outputs.size(); ++k)
            std::memcpy(outputs[k] + first * output_sizes[k], staged_out[k].data(), count * output_sizes[k]);
    }

    native::CodegenOptions m_options;
    std::unique_ptr<llvm::TargetMachine> m_machine;
    std::unique_ptr<llvm::orc::LLJIT> m_jit;
    std::unordered_map<std::string, KernelFunction> m_cache;
    std::unique_ptr<Evaluator> m_interpreter = make_block_interpreter();
};

} // namespace

std::unique_ptr<Evaluator> make_llvm_evaluator() { return std::make_unique<LlvmEvaluator>(); }

} // namespace zarn
