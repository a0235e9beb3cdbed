/*
 * The elementary functions of zarn/scalar_math.h emitted as LLVM IR over
 * vectors of floats: the same range reductions, polynomials and selects,
 * step for step, so native kernels match the scalar functions' accuracy.
 */
#pragma once

#include <initializer_list>
#include <utility>

#include <llvm/IR/IRBuilder.h>

namespace zarn::native {

class VectorMath {
public:
    /// `fused`: a * b + c as one fused operation, as scalar code built for
    /// a CPU with FMA does.
    VectorMath(llvm::IRBuilder<> &b, bool fused) : m_b(b), m_fused(fused) {}

    llvm::Value *exp(llvm::Value *x);
    llvm::Value *log(llvm::Value *x);
    llvm::Value *erf(llvm::Value *x);
    /// (sin x, cos x)
    std::pair<llvm::Value *, llvm::Value *> sincos(llvm::Value *x);

private:
    struct Rounded {
        llvm::Value *value, *integer;
    };
    struct Reduced {
        llvm::Value *hi, *lo;
    };

    llvm::Value *constant(llvm::Value *like, float value);
    llvm::Value *integer(llvm::Value *like, uint32_t value);
    llvm::Value *madd(llvm::Value *a, llvm::Value *b, llvm::Value *c);
    llvm::Value *horner(llvm::Value *x, std::initializer_list<float> coefficients);
    llvm::Value *bits(llvm::Value *x);
    llvm::Value *from_bits(llvm::Value *x);
    llvm::Value *abs(llvm::Value *x);
    llvm::Value *with_sign_of(llvm::Value *magnitude, llvm::Value *sign);
    Rounded round_nearest(llvm::Value *t);
    llvm::Value *pow2(llvm::Value *k);
    llvm::Value *scale(llvm::Value *p, llvm::Value *k);
    llvm::Value *subtract_tracked(llvm::Value *r, llvm::Value *b, llvm::Value *&lo);
    Reduced reduce(llvm::Value *x, llvm::Value *n);

    llvm::IRBuilder<> &m_b;
    bool m_fused;
};

} // namespace zarn::native
