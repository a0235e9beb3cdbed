#include "llvm_codegen.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Intrinsics.h>

#include "kernel_sum.h"
#include "llvm_math.h"
#include "types.h"
#include "zarn/jit.h"

namespace zarn::native {
namespace {

using llvm::Value;

/// Float literals are read in every step, as constants would be, when there
/// are few: a broadcast operand costs no more than a constant's, and a
/// hundred splats held in registers across the loop would spill. Beyond
/// this count, reading them (thousands of loads in one step) made compiling
/// three times as slow; they are read once, before the loop, instead.
constexpr size_t literals_read_in_every_step = 512;

/// Emits the IR of one kernel; values of one step live in `m_values`.
class KernelEmitter {
public:
    // m_b is built from m_context, so m_context must stay declared before it. The kernel is held
    // by reference and must outlive the emitter; the options are copied.
    KernelEmitter(const Kernel &kernel, llvm::Module &module, const CodegenOptions &options)
        : m_kernel(kernel), m_context(module.getContext()), m_b(m_context), m_options(options) {}

    void emit(const std::string &name, llvm::Module &module) {
        llvm::Type *i8p = llvm::Type::getInt8PtrTy(m_context);
        llvm::Type *i64 = llvm::Type::getInt64Ty(m_context);
        llvm::Type *i32 = llvm::Type::getInt32Ty(m_context);
        llvm::Type *pp = llvm::PointerType::getUnqual(i8p);
        llvm::Type *literal_pointer = llvm::PointerType::getUnqual(i32);
        // The parameters are inputs, outputs, literals, sums, count, valid and first_lane. The
        // order must match both the unpacking below and the pointer type through which the
        // function is called. `count` bounds the loop, while `valid` only limits which lanes enter
        // a sum.
        auto *type = llvm::FunctionType::get(llvm::Type::getVoidTy(m_context),
                                             {pp, pp, literal_pointer, i8p, i64, i64, i32}, false);
        m_function = llvm::Function::Create(type, llvm::Function::ExternalLinkage, name, module);
        m_function->addFnAttr(llvm::Attribute::NoUnwind);
        if (!m_options.cpu.empty())
            m_function->addFnAttr("target-cpu", m_options.cpu);
        if (!m_options.features.empty())
            m_function->addFnAttr("target-features", m_options.features);
        // literals_count first counts the literals, then serves as the next free slot for tables.
        // With 3 literals and tables at inputs 1 and 2, the tables get slots 3 and 4, and the
        // array has 5 entries, or 20 bytes.
        size_t literals_count = 0, float_literals = 0;
        for (const Instruction &ins : m_kernel.instructions) {
            literals_count += ins.op == Op::Literal;
            float_literals += ins.op == Op::Literal && ins.type == VarType_Float32;
        }
        // After the literals: the last index of each table, in the inputs' order.
        m_table_slot.assign(m_kernel.inputs.size(), 0);
        for (size_t k = 0; k < m_kernel.inputs.size(); ++k)
            if (m_kernel.inputs[k].table)
                m_table_slot[k] = literals_count++;
        // Only float literals count here, and exactly 512 still stay in the loop. Literals of
        // other types are read once in the entry block in either case.
        m_literals_in_loop = float_literals <= literals_read_in_every_step;
        if (!m_literals_in_loop) {
            // Values that never change while it runs, so read once.
            m_function->addParamAttr(2, llvm::Attribute::NoAlias);
            // Together with NoAlias this promises that nothing writes the array while the function
            // runs, so no output buffer may overlap it. The size promised below includes the table
            // slots, so the array must hold those as well.
            m_function->addParamAttr(2, llvm::Attribute::ReadOnly);
            m_function->addDereferenceableParamAttr(2, literals_count * 4);
        }
        auto arg = m_function->arg_begin();
        Value *inputs = &*arg++, *outputs = &*arg++, *literals = &*arg++, *sums = &*arg++;
        Value *count = &*arg++, *valid = &*arg++, *first_lane = &*arg++;

        auto *entry = llvm::BasicBlock::Create(m_context, "entry", m_function);
        m_b.SetInsertPoint(entry);
        // The order of these three calls matters. load_pointers fills the input pointers and
        // scalars that emit_uniform_values uses, and that in turn sets m_literals and the uniform
        // values that the loop's steps start from. Code placed before the loop dominates it, so
        // its values can be used in each step.
        load_pointers(inputs, outputs);
        emit_uniform_values(literals);
        emit_loop(count, valid, first_lane, sums);
        m_b.CreateRetVoid();
    }

private:
    /// for (lane = 0; lane < count; lane += width) step(lane)
    void emit_loop(Value *count, Value *valid, Value *first_lane, Value *sums) {
        unsigned width = m_options.width;
        llvm::Type *i64 = llvm::Type::getInt64Ty(m_context);
        // The phi below must name the block that really branches to the head, so the builder is
        // asked for it before the branch is made.
        llvm::BasicBlock *before = m_b.GetInsertBlock();
        auto *head = llvm::BasicBlock::Create(m_context, "head", m_function);
        auto *body = llvm::BasicBlock::Create(m_context, "body", m_function);
        auto *after = llvm::BasicBlock::Create(m_context, "done", m_function);
        m_b.CreateBr(head);

        m_b.SetInsertPoint(head);
        llvm::PHINode *lane = m_b.CreatePHI(i64, 2);
        lane->addIncoming(llvm::ConstantInt::get(i64, 0), before);
        // The test comes before the step, so a count of 0 runs none. Steps are whole: with width 8
        // and count 20 they start at lanes 0, 8 and 16, and the last covers lanes 16 to 23. Inputs
        // and outputs with one element per lane must therefore have room up to the next multiple
        // of the width.
        m_b.CreateCondBr(m_b.CreateICmpULT(lane, count), body, after);

        m_b.SetInsertPoint(body);
        emit_step(width, lane, first_lane, valid, sums);
        // The insert block is asked for again, as the back edge has to come from the block where
        // the step's code ended.
        lane->addIncoming(m_b.CreateAdd(lane, llvm::ConstantInt::get(i64, width)), m_b.GetInsertBlock());
        m_b.CreateBr(head);

        m_b.SetInsertPoint(after);
    }

    /// Literals, inputs of one element and the operations on those alone,
    /// once before the loop (splats of `width` lanes).
    void emit_uniform_values(Value *literals) {
        llvm::Type *i32 = llvm::Type::getInt32Ty(m_context);
        unsigned width = m_options.width;
        std::vector<bool> uniform = m_kernel.uniform_instructions();
        VectorMath math(m_b, m_options.fused);
        // Null marks an instruction that varies by lane, which emit_step then computes.
        m_uniform_values.assign(m_kernel.instructions.size(), nullptr);
        m_literal_slot.assign(m_kernel.instructions.size(), 0);
        // Must be set before the walk below, since gather() reads a table's last index through it.
        m_literals = literals;
        size_t literal = 0;
        for (size_t i = 0; i < m_kernel.instructions.size(); ++i) {
            const Instruction &ins = m_kernel.instructions[i];
            if (!uniform[i])
                continue;
            if (ins.op == Op::Literal) {
                // Slots number the literals in instruction order: literals at instructions 0, 2
                // and 5 get slots 0, 1 and 2. Literals are uniform without exception, so the skip
                // above never leaves a gap.
                m_literal_slot[i] = literal;
                llvm::LoadInst *bits = m_b.CreateLoad(i32, m_b.CreateConstGEP1_64(i32, literals, literal++));
                if (!m_literals_in_loop)
                    bits->setMetadata(llvm::LLVMContext::MD_invariant_load, llvm::MDNode::get(m_context, {}));
                Value *scalar = ins.type == VarType_Float32 ? m_b.CreateBitCast(bits, memory_type(ins.type))
                                : ins.type == VarType_Bool  ? m_b.CreateICmpNE(bits, llvm::ConstantInt::get(i32, 0))
                                                            : bits;
                m_uniform_values[i] = m_b.CreateVectorSplat(width, scalar);
            } else if (ins.op == Op::Memory) {
                // The scalar is there because a uniform Memory has an input of size 1, which
                // load_pointers has already read.
                m_uniform_values[i] = m_b.CreateVectorSplat(width, m_input_scalars[ins.literal]);
            } else if (ins.op == Op::Gather) {
                m_uniform_values[i] = gather(ins, m_uniform_values[ins.operands[0]], width);
            } else {
                Value *operand[3] = {nullptr, nullptr, nullptr};
                // Operands come earlier in the list and are uniform too, so their values are
                // already set.
                for (uint32_t k = 0; k < ins.operand_count; ++k)
                    operand[k] = m_uniform_values[ins.operands[k]];
                m_uniform_values[i] = operation(ins, operand, width, math);
            }
        }
    }

    /* Memory */

    void load_pointers(Value *inputs, Value *outputs) {
        llvm::Type *i8p = llvm::Type::getInt8PtrTy(m_context);
        auto pointer_at = [&](Value *array, size_t k) {
            Value *slot = m_b.CreateConstGEP1_64(i8p, array, k);
            return m_b.CreateLoad(i8p, slot);
        };
        for (size_t k = 0; k < m_kernel.inputs.size(); ++k) {
            const KernelInput &input = m_kernel.inputs[k];
            Value *pointer = m_b.CreateBitCast(pointer_at(inputs, k), llvm::PointerType::getUnqual(memory_type(input.type)));
            m_input_pointers.push_back(pointer);
            // A table of one element is not a broadcast: an index past its end has to give 0, so
            // it still goes through gather().
            bool uniform = input.size == 1 && !input.table;
            m_input_scalars.push_back(uniform ? to_register(m_b.CreateLoad(memory_type(input.type), pointer), input.type)
                                              : nullptr);
        }
        for (size_t k = 0; k < m_kernel.outputs.size(); ++k) {
            const Instruction &ins = m_kernel.instructions[m_kernel.outputs[k].instruction];
            // A sum writes to the `sums` argument, so its entry in `outputs` is not read. The null
            // pointer tells emit_step to skip the store.
            m_output_pointers.push_back(ins.op == Op::Sum ? nullptr
                                                          : m_b.CreateBitCast(pointer_at(outputs, k),
                                                                              llvm::PointerType::getUnqual(memory_type(ins.type))));
        }
    }

    llvm::Type *memory_type(VarType type) {
        switch (type) {
        case VarType_Float32: return llvm::Type::getFloatTy(m_context);
        case VarType_UInt32: return llvm::Type::getInt32Ty(m_context);
        default: return llvm::Type::getInt8Ty(m_context);
        }
    }

    llvm::Type *register_type(VarType type, unsigned width) {
        // Only Bool differs from its form in memory: i1 here, i8 there.
        llvm::Type *element = type == VarType_Bool ? llvm::Type::getInt1Ty(m_context) : memory_type(type);
        return llvm::FixedVectorType::get(element, width);
    }

    /// Booleans are bytes in memory and i1 in registers.
    Value *to_register(Value *loaded, VarType type) {
        // Any non-zero byte reads as true. The zero takes the type of the loaded value, so this
        // works for a scalar and for a vector.
        return type == VarType_Bool ? m_b.CreateICmpNE(loaded, llvm::Constant::getNullValue(loaded->getType()))
                                    : loaded;
    }

    Value *vector_pointer(Value *base, VarType type, unsigned width, Value *lane) {
        Value *element = m_b.CreateGEP(memory_type(type), base, lane);
        return m_b.CreateBitCast(element, llvm::PointerType::getUnqual(llvm::FixedVectorType::get(memory_type(type), width)));
    }

    Value *load_lanes(size_t input, unsigned width, Value *lane) {
        const KernelInput &in = m_kernel.inputs[input];
        VarType type = in.type;
        auto *vector = llvm::FixedVectorType::get(memory_type(type), width);
        llvm::Align align(element_size(type));
        if (in.stride == 1)
            return to_register(m_b.CreateAlignedLoad(vector, vector_pointer(m_input_pointers[input], type, width, lane),
                                                     align),
                               type);
        if (in.rows.first != RowColumns::none) {
            // Every column of the rows is loaded as one span from the first's
            // place (the same load for each, merged), and this one picked out.
            Value *rows = strided_pointer(m_input_pointers[in.rows.first], type, in.stride, lane);
            auto *span = llvm::FixedVectorType::get(memory_type(type), width * size_t(in.stride));
            Value *loaded = m_b.CreateAlignedLoad(span, m_b.CreateBitCast(rows, llvm::PointerType::getUnqual(span)),
                                                  align);
            std::vector<int> picks;
            for (unsigned k = 0; k < width; ++k)
                picks.push_back(int(k * in.stride + in.rows.column));
            return m_b.CreateShuffleVector(loaded, picks);
        }
        Value *first = strided_pointer(m_input_pointers[input], type, in.stride, lane);
        if (in.stride > widest_span_stride)
            return m_b.CreateMaskedGather(vector, lane_pointers(first, type, in.stride, width), align,
                                          all_lanes(width), llvm::UndefValue::get(vector));
        // The span from the first lane's element to the last one's, and every stride-th element of it.
        auto *span = llvm::FixedVectorType::get(memory_type(type), span_length(width, in.stride));
        Value *loaded = m_b.CreateAlignedLoad(span, m_b.CreateBitCast(first, llvm::PointerType::getUnqual(span)), align);
        return m_b.CreateShuffleVector(loaded, every_stride(width, in.stride));
    }

    void store_lanes(size_t output, Value *value, VarType type, unsigned width, Value *lane) {
        ptrdiff_t stride = m_kernel.outputs[output].stride;
        llvm::Align align(element_size(type));
        if (type == VarType_Bool)
            value = m_b.CreateZExt(value, llvm::FixedVectorType::get(memory_type(type), width));
        if (stride == 1) {
            m_b.CreateAlignedStore(value, vector_pointer(m_output_pointers[output], type, width, lane), align);
            return;
        }
        Value *first = strided_pointer(m_output_pointers[output], type, stride, lane);
        if (stride > widest_span_stride) {
            m_b.CreateMaskedScatter(value, lane_pointers(first, type, stride, width), align, all_lanes(width));
            return;
        }
        // Spread over the span, written under a mask so that the elements between lanes stay as they are.
        size_t length = span_length(width, stride);
        std::vector<int> spread(length, -1);
        std::vector<llvm::Constant *> mask(length, m_b.getFalse());
        for (unsigned k = 0; k < width; ++k)
            spread[k * size_t(stride)] = int(k), mask[k * size_t(stride)] = m_b.getTrue();
        auto *span = llvm::FixedVectorType::get(memory_type(type), length);
        m_b.CreateMaskedStore(m_b.CreateShuffleVector(value, spread),
                              m_b.CreateBitCast(first, llvm::PointerType::getUnqual(span)), align,
                              llvm::ConstantVector::get(mask));
    }

    /// The columns of one table of rows, computed in this step, interleaved
    /// into rows and stored as one span from the first column's place.
    void store_rows(const std::vector<Value *> &columns, VarType type, unsigned width, Value *lane, size_t first) {
        size_t n = columns.size();
        auto *vector = llvm::FixedVectorType::get(memory_type(type), width);
        auto concatenated = [&](Value *a, Value *b) {
            std::vector<int> both;
            for (unsigned k = 0; k < 2 * width; ++k)
                both.push_back(int(k));
            return m_b.CreateShuffleVector(a, b ? b : llvm::UndefValue::get(vector), both);
        };
        Value *low = concatenated(columns[0], columns[1]);
        Value *high = n > 2 ? concatenated(columns[2], n > 3 ? columns[3] : nullptr)
                            : llvm::UndefValue::get(low->getType());
        std::vector<int> rows;
        for (unsigned k = 0; k < width; ++k)
            for (size_t c = 0; c < n; ++c)
                rows.push_back(int(c * width + k));
        auto *span = llvm::FixedVectorType::get(memory_type(type), width * n);
        Value *at = strided_pointer(m_output_pointers[first], type, ptrdiff_t(n), lane);
        m_b.CreateAlignedStore(m_b.CreateShuffleVector(low, high, rows),
                               m_b.CreateBitCast(at, llvm::PointerType::getUnqual(span)),
                               llvm::Align(element_size(type)));
    }

    /// Strided lanes up to this stride are moved as one span of memory
    /// (shuffled in registers); wider ones element by element (gather, scatter).
    static constexpr ptrdiff_t widest_span_stride = 4;

    static size_t span_length(unsigned width, ptrdiff_t stride) { return size_t(width - 1) * size_t(stride) + 1; }

    /// The element of lane `lane` in memory of `stride` elements per lane.
    Value *strided_pointer(Value *base, VarType type, ptrdiff_t stride, Value *lane) {
        llvm::Type *i64 = llvm::Type::getInt64Ty(m_context);
        return m_b.CreateGEP(memory_type(type), base, m_b.CreateMul(lane, llvm::ConstantInt::get(i64, stride)));
    }

    /// Pointers to `width` lanes from `first` on, `stride` elements apart.
    Value *lane_pointers(Value *first, VarType type, ptrdiff_t stride, unsigned width) {
        std::vector<llvm::Constant *> offsets;
        for (unsigned k = 0; k < width; ++k)
            offsets.push_back(llvm::ConstantInt::get(llvm::Type::getInt64Ty(m_context), int64_t(k) * stride));
        return m_b.CreateGEP(memory_type(type), first, llvm::ConstantVector::get(offsets));
    }

    static std::vector<int> every_stride(unsigned width, ptrdiff_t stride) {
        std::vector<int> picks;
        for (unsigned k = 0; k < width; ++k)
            picks.push_back(int(k * stride));
        return picks;
    }

    Value *all_lanes(unsigned width) { return llvm::ConstantVector::getSplat(llvm::ElementCount::getFixed(width), m_b.getTrue()); }

    /* One step of `width` lanes */

    void emit_step(unsigned width, Value *lane, Value *first_lane, Value *valid, Value *sums) {
        VectorMath math(m_b, m_options.fused);
        std::vector<Value *> values = m_uniform_values;
        size_t sum = 0;
        llvm::Type *i32 = llvm::Type::getInt32Ty(m_context);
        for (size_t i = 0; i < m_kernel.instructions.size(); ++i) {
            const Instruction &ins = m_kernel.instructions[i];
            if (m_literals_in_loop && ins.op == Op::Literal && ins.type == VarType_Float32) {
                Value *bits = m_b.CreateLoad(i32, m_b.CreateConstGEP1_64(i32, m_literals, m_literal_slot[i]));
                values[i] = m_b.CreateVectorSplat(width, m_b.CreateBitCast(bits, memory_type(ins.type)));
                continue;
            }
            if (values[i])
                continue;
            Value *operand[3] = {nullptr, nullptr, nullptr};
            for (uint32_t k = 0; k < ins.operand_count; ++k)
                operand[k] = values[ins.operands[k]];
            if (ins.op == Op::Memory)
                values[i] = load_lanes(ins.literal, width, lane);
            else if (ins.op == Op::Counter)
                values[i] = counter(width, lane, first_lane);
            else if (ins.op == Op::Gather)
                values[i] = gather(ins, operand[0], width);
            else if (ins.op == Op::Sum)
                accumulate(sums, sum++, operand[0], ins.type, width, lane, first_lane, valid);
            else
                values[i] = operation(ins, operand, width, math);
        }
        std::map<uint32_t, std::vector<Value *>> rows; // the columns of each table of rows, in order
        for (size_t k = 0; k < m_kernel.outputs.size(); ++k) {
            const KernelOutput &output = m_kernel.outputs[k];
            if (!m_output_pointers[k])
                continue;
            VarType type = m_kernel.instructions[output.instruction].type;
            if (output.rows.first == RowColumns::none) {
                store_lanes(k, values[output.instruction], type, width, lane);
                continue;
            }
            std::vector<Value *> &columns = rows[output.rows.first];
            columns.resize(size_t(output.stride));
            columns[output.rows.column] = values[output.instruction];
            if (std::count(columns.begin(), columns.end(), nullptr) == 0)
                store_rows(columns, type, width, lane, output.rows.first);
        }
    }

    /// Adds the lanes below `valid` into accumulators (first_lane + lane) mod
    /// 16 onwards of the sum's 16 (kernel_sum.h): floats as doubles,
    /// unsigned integers as 64-bit integers.
    void accumulate(Value *sums, size_t sum, Value *x, VarType type, unsigned width, Value *lane, Value *first_lane,
                    Value *valid) {
        llvm::Type *i64 = llvm::Type::getInt64Ty(m_context);
        bool real = type == VarType_Float32;
        llvm::Type *element = real ? llvm::Type::getDoubleTy(m_context) : i64;
        auto *vector = llvm::FixedVectorType::get(element, width);
        // The mask works as mod 16 because 16 is a power of two: first_lane 16 and lane 8 give 24
        // & 15 = 8. With width 8 the vector then covers accumulators 8 to 15. The width must
        // divide 16 and steps must start at multiples of it, or the vector would run into the next
        // sum's accumulators.
        Value *slot = m_b.CreateAnd(m_b.CreateAdd(m_b.CreateZExt(first_lane, i64), lane),
                                    llvm::ConstantInt::get(i64, sum_accumulators - 1));
        Value *base = m_b.CreateBitCast(sums, llvm::PointerType::getUnqual(element));
        Value *at = m_b.CreateGEP(element, base, m_b.CreateAdd(slot, llvm::ConstantInt::get(i64, sum * sum_accumulators)));
        at = m_b.CreateBitCast(at, llvm::PointerType::getUnqual(vector));
        Value *before = m_b.CreateAlignedLoad(vector, at, llvm::Align(8));
        // Widening comes before the addition, as in the interpreter's sum_loop, so that both round
        // alike.
        Value *wide = real ? m_b.CreateFPExt(x, vector) : m_b.CreateZExt(x, vector);
        Value *after = real ? m_b.CreateFAdd(before, wide) : m_b.CreateAdd(before, wide);
        std::vector<llvm::Constant *> steps;
        for (unsigned k = 0; k < width; ++k)
            steps.push_back(llvm::ConstantInt::get(i64, k));
        Value *lanes = m_b.CreateAdd(m_b.CreateVectorSplat(width, lane), llvm::ConstantVector::get(steps));
        // With valid 20, lane 16 and width 8, lanes 16 to 19 are added and lanes 20 to 23 keep the
        // old accumulator. Whatever the loads found past the end, even a NaN, thus never reaches
        // the sum.
        Value *real_lane = m_b.CreateICmpULT(lanes, m_b.CreateVectorSplat(width, valid));
        m_b.CreateAlignedStore(m_b.CreateSelect(real_lane, after, before), at, llvm::Align(8));
    }

    Value *counter(unsigned width, Value *lane, Value *first_lane) {
        llvm::Type *i32 = llvm::Type::getInt32Ty(m_context);
        std::vector<llvm::Constant *> steps;
        for (unsigned k = 0; k < width; ++k)
            steps.push_back(llvm::ConstantInt::get(i32, k));
        // The arithmetic is in 32 bits and wraps like counter_loop in the interpreter. With
        // first_lane 1024, lane 8 and width 8 the result is 1032 to 1039.
        Value *first = m_b.CreateVectorSplat(width, m_b.CreateAdd(first_lane, m_b.CreateTrunc(lane, i32)));
        return m_b.CreateAdd(first, llvm::ConstantVector::get(steps));
    }

    /// Element index[lane] of the table, 0 past its end: a masked gather.
    /// The table's last index is an argument, so tables of any length share the code.
    Value *gather(const Instruction &ins, Value *index, unsigned width) {
        const KernelInput &table = m_kernel.inputs[ins.literal];
        llvm::Type *element = memory_type(table.type), *i32 = llvm::Type::getInt32Ty(m_context);
        // This is the length minus 1, hence the inclusive comparison: for 5 elements it is 4,
        // index 4 is read and index 5 gives 0. Index 0 passes for any value, so a table needs at
        // least one element.
        Value *last = m_b.CreateLoad(i32, m_b.CreateConstGEP1_64(i32, m_literals, m_table_slot[ins.literal]));
        Value *in_range = m_b.CreateICmpULE(index, m_b.CreateVectorSplat(width, last));
        // Lanes out of range point at element 0, which keeps their addresses inside the table
        // although the mask stops them from loading.
        Value *safe = m_b.CreateSelect(in_range, index, llvm::Constant::getNullValue(index->getType()));
        auto *i64s = llvm::FixedVectorType::get(llvm::Type::getInt64Ty(m_context), width);
        // The index is widened without sign because address arithmetic takes indices as signed; as
        // 32 bits, 0x80000000 would point before the table.
        Value *pointers = m_b.CreateGEP(element, m_input_pointers[ins.literal], m_b.CreateZExt(safe, i64s));
        auto *vector = llvm::FixedVectorType::get(element, width);
        Value *loaded = m_b.CreateMaskedGather(vector, pointers, llvm::Align(element_size(table.type)), in_range,
                                               llvm::Constant::getNullValue(vector));
        return to_register(loaded, table.type);
    }

    Value *intrinsic(llvm::Intrinsic::ID id, Value *a) { return m_b.CreateIntrinsic(id, {a->getType()}, {a}); }

    Value *one(Value *like) { return llvm::ConstantFP::get(like->getType(), 1.0); }

    Value *operation(const Instruction &ins, Value *const *x, unsigned width, VectorMath &math) {
        bool real = ins.type == VarType_Float32;
        // Comparisons yield Bool, so whether they compare floats or integers depends on the
        // operand type.
        bool real_operand = ins.operand_type == VarType_Float32;
        switch (ins.op) {
        case Op::Add: return real ? m_b.CreateFAdd(x[0], x[1]) : m_b.CreateAdd(x[0], x[1]);
        case Op::Sub: return real ? m_b.CreateFSub(x[0], x[1]) : m_b.CreateSub(x[0], x[1]);
        case Op::Mul: return real ? m_b.CreateFMul(x[0], x[1]) : m_b.CreateMul(x[0], x[1]);
        case Op::Div: return m_b.CreateFDiv(x[0], x[1]);
        case Op::Fma:
            // One rounding, as std::fma does in the interpreter; a separate multiply and add would
            // round twice and could differ in the last bit.
            return real ? m_b.CreateIntrinsic(llvm::Intrinsic::fma, {x[0]->getType()}, {x[0], x[1], x[2]})
                        : m_b.CreateAdd(m_b.CreateMul(x[0], x[1]), x[2]);
        case Op::Neg: return real ? m_b.CreateFNeg(x[0]) : m_b.CreateNeg(x[0]);
        case Op::Abs: return real ? intrinsic(llvm::Intrinsic::fabs, x[0]) : x[0];
        // A failed comparison (NaN) keeps the first operand.
        case Op::Min:
            // With a = 2 and b = NaN the result is 2; with a = NaN and b = 2 it is NaN. A minimum
            // that prefers numbers would give 2 both times.
            return m_b.CreateSelect(real ? m_b.CreateFCmpOLT(x[1], x[0]) : m_b.CreateICmpULT(x[1], x[0]), x[1], x[0]);
        case Op::Max:
            return m_b.CreateSelect(real ? m_b.CreateFCmpOLT(x[0], x[1]) : m_b.CreateICmpULT(x[0], x[1]), x[1], x[0]);
        case Op::MulOrZero:
            // A zero in the second operand, of either sign, gives 0 even when the first is
            // infinite or NaN. The product is computed in each lane and dropped where it is not
            // wanted.
            return m_b.CreateSelect(m_b.CreateFCmpOEQ(x[1], llvm::Constant::getNullValue(x[1]->getType())),
                                    llvm::Constant::getNullValue(x[1]->getType()), m_b.CreateFMul(x[0], x[1]));
        case Op::Rcp: return m_b.CreateFDiv(one(x[0]), x[0]);
        case Op::Sqrt: return intrinsic(llvm::Intrinsic::sqrt, x[0]);
        // A full square root and a full division, each rounded, match lane::Rsqrt; a fast estimate
        // would not.
        case Op::Rsqrt: return m_b.CreateFDiv(one(x[0]), intrinsic(llvm::Intrinsic::sqrt, x[0]));
        case Op::Exp: return math.exp(x[0]);
        case Op::Log: return math.log(x[0]);
        case Op::Erf: return math.erf(x[0]);
        case Op::Sin: return math.sincos(x[0]).first;
        case Op::Cos: return math.sincos(x[0]).second;
        case Op::Eq: return real_operand ? m_b.CreateFCmpOEQ(x[0], x[1]) : m_b.CreateICmpEQ(x[0], x[1]);
        // The unordered form makes NaN unequal to everything, itself included. The other float
        // comparisons are ordered and give false for NaN.
        case Op::Neq: return real_operand ? m_b.CreateFCmpUNE(x[0], x[1]) : m_b.CreateICmpNE(x[0], x[1]);
        // Unsigned comparison is needed for booleans too: as a signed i1, true would be -1 and
        // less than false.
        case Op::Lt: return real_operand ? m_b.CreateFCmpOLT(x[0], x[1]) : m_b.CreateICmpULT(x[0], x[1]);
        case Op::Le: return real_operand ? m_b.CreateFCmpOLE(x[0], x[1]) : m_b.CreateICmpULE(x[0], x[1]);
        case Op::Gt: return real_operand ? m_b.CreateFCmpOGT(x[0], x[1]) : m_b.CreateICmpUGT(x[0], x[1]);
        case Op::Ge: return real_operand ? m_b.CreateFCmpOGE(x[0], x[1]) : m_b.CreateICmpUGE(x[0], x[1]);
        case Op::And: return m_b.CreateAnd(x[0], x[1]);
        case Op::Or: return m_b.CreateOr(x[0], x[1]);
        case Op::Xor: return m_b.CreateXor(x[0], x[1]);
        case Op::Not: return m_b.CreateNot(x[0]);
        case Op::Select: return m_b.CreateSelect(x[0], x[1], x[2]);
        case Op::Cast: return cast(x[0], ins.type, ins.operand_type, width);
        case Op::Bitcast: return m_b.CreateBitCast(x[0], register_type(ins.type, width));
        case Op::Shl: return shift(m_b.CreateShl(x[0], x[1]), x[1]);
        case Op::Shr: return shift(m_b.CreateLShr(x[0], x[1]), x[1]);
        default: break;
        }
        // Literal, Memory, Counter, Gather and Sum are handled before this method is called and
        // have no case in it.
        jit_fail("llvm evaluator: no code for the operation \"%s\"", op_name(ins.op));
    }

    /// A shift by 32 or more is poison in LLVM and 0 here.
    Value *shift(Value *shifted, Value *amount) {
        // The shift itself is emitted without a check, but a select passes on only the lane it
        // chooses, so the poison of the other side does not spread.
        Value *in_range = m_b.CreateICmpULT(amount, llvm::ConstantInt::get(amount->getType(), 32));
        return m_b.CreateSelect(in_range, shifted, llvm::Constant::getNullValue(shifted->getType()));
    }

    /// Value conversion, as lane::Cast: to bool is "non-zero"; float to
    /// uint32 truncates and saturates (NaN and negatives give 0).
    Value *cast(Value *a, VarType to, VarType from, unsigned width) {
        if (to == from)
            return a;
        llvm::Type *target = register_type(to, width);
        // The unordered comparison makes NaN true, as `a != 0` does in C++.
        if (to == VarType_Bool)
            return from == VarType_Float32 ? m_b.CreateFCmpUNE(a, llvm::Constant::getNullValue(a->getType()))
                                           : m_b.CreateICmpNE(a, llvm::Constant::getNullValue(a->getType()));
        if (to == VarType_Float32)
            return m_b.CreateUIToFP(a, target);
        if (from == VarType_Bool)
            return m_b.CreateZExt(a, target);
        auto real = [&](float v) { return llvm::ConstantFP::get(a->getType(), static_cast<double>(v)); };
        // Comparing with NaN fails, so NaN becomes 0 here along with the negatives.
        Value *clamped = m_b.CreateSelect(m_b.CreateFCmpOGT(a, real(0.f)), a, real(0.f));
        // 4294967040 is the largest float below 2^32. Converting a value outside the uint32 range
        // is poison in LLVM, so the clamp has to come first. For example, 3.9 gives 3, -3 gives 0
        // and 5e9 is clamped here, then replaced by 0xFFFFFFFF below.
        clamped = m_b.CreateSelect(m_b.CreateFCmpOLT(clamped, real(4294967040.f)), clamped, real(4294967040.f));
        return m_b.CreateSelect(m_b.CreateFCmpOGE(a, real(4294967296.f)), llvm::ConstantInt::get(target, 0xFFFFFFFFu),
                                m_b.CreateFPToUI(clamped, target));
    }

    const Kernel &m_kernel;
    llvm::LLVMContext &m_context;
    llvm::IRBuilder<> m_b;
    CodegenOptions m_options;
    llvm::Function *m_function = nullptr;
    // These run parallel to the kernel's inputs and outputs. A scalar is null unless its input is
    // a broadcast, and an output pointer is null for a sum.
    std::vector<Value *> m_input_pointers, m_input_scalars, m_output_pointers;
    std::vector<Value *> m_uniform_values; ///< by instruction, null for those that vary by lane
    std::vector<size_t> m_literal_slot; ///< by instruction: a literal's place in `literals`
    std::vector<size_t> m_table_slot;   ///< by input: a table's last index's place in `literals`
    Value *m_literals = nullptr;
    bool m_literals_in_loop = true;
};

} // namespace

std::unique_ptr<llvm::Module> emit_kernel(const Kernel &kernel, const std::string &name,
                                          llvm::LLVMContext &context, const CodegenOptions &options) {
    auto module = std::make_unique<llvm::Module>(name, context);
    // The emitter is needed only for this call; the function it builds belongs to the module. The
    // context must outlive the returned module, and `name` is both the module's name and the
    // symbol to look up.
    KernelEmitter(kernel, *module, options).emit(name, *module);
    return module;
}

} // namespace zarn::native
