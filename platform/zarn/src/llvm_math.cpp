/*
 * Builds LLVM IR that computes exp, log, erf and sine with cosine on vectors of floats, adding
 * instructions through the shared builder. Each function reduces its argument to a small range,
 * evaluates a polynomial there through horner and madd, and restores the exponent or sign by
 * integer work on the bits. Special arguments are settled by selects instead of branches, because
 * lanes of one vector can need different answers. erf calls exp for its outer range, and sincos
 * takes its reduced argument from reduce as a high and a low part.
 */
#include "llvm_math.h"

#include <limits>
#include <vector>

#include <llvm/IR/Constants.h>
#include <llvm/IR/Intrinsics.h>

namespace zarn::native {

using llvm::Value;

namespace {

/* Cody-Waite splits, as in the scalar functions. */
constexpr float ln2_hi = 0x1.63p-1f, ln2_lo = -0x1.bd0106p-13f;
// The first four parts have at most 11 significant bits, so multiplying one by an integer of up to
// 13 bits fits a float's 24 bits exactly. The fifth carries the remainder.
constexpr float half_pi_1 = 0x1.92p0f, half_pi_2 = 0x1.fb4p-12f, half_pi_3 = 0x1.444p-24f,
                half_pi_4 = 0x1.68cp-39f, half_pi_5 = 0x1.1a6264p-54f;
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

llvm::Type *integer_type_like(Value *x) {
    auto *vector = llvm::cast<llvm::FixedVectorType>(x->getType());
    return llvm::FixedVectorType::get(llvm::Type::getInt32Ty(x->getContext()), vector->getNumElements());
}

llvm::Type *float_type_like(Value *x) {
    auto *vector = llvm::cast<llvm::FixedVectorType>(x->getType());
    return llvm::FixedVectorType::get(llvm::Type::getFloatTy(x->getContext()), vector->getNumElements());
}

} // namespace

// `like` supplies only the lane count and context, so an integer vector works too. Widening to
// double is exact, so the float's value reaches LLVM unchanged.
Value *VectorMath::constant(Value *like, float value) {
    return llvm::ConstantFP::get(float_type_like(like), static_cast<double>(value));
}

Value *VectorMath::integer(Value *like, uint32_t value) {
    return llvm::ConstantInt::get(integer_type_like(like), value);
}

// The fused form rounds once and the other twice, so the last bits of a result can depend on
// m_fused.
Value *VectorMath::madd(Value *a, Value *b, Value *c) {
    if (m_fused)
        return m_b.CreateIntrinsic(llvm::Intrinsic::fma, {a->getType()}, {a, b, c});
    return m_b.CreateFAdd(m_b.CreateFMul(a, b), c);
}

// Coefficients run from the lowest power up: {c0, c1, c2} gives c0 + x * (c1 + x * c2). The list
// must not be empty, since the last entry seeds the result.
Value *VectorMath::horner(Value *x, std::initializer_list<float> coefficients) {
    std::vector<float> c(coefficients);
    Value *y = constant(x, c.back());
    for (size_t k = c.size() - 1; k-- > 0;)
        y = madd(x, y, constant(x, c[k]));
    return y;
}

Value *VectorMath::bits(Value *x) { return m_b.CreateBitCast(x, integer_type_like(x)); }
Value *VectorMath::from_bits(Value *x) { return m_b.CreateBitCast(x, float_type_like(x)); }
Value *VectorMath::abs(Value *x) { return from_bits(m_b.CreateAnd(bits(x), integer(x, 0x7fffffffu))); }

// The sign is merged with an OR, which cannot clear a bit, so `magnitude` must come in with its
// sign bit unset.
Value *VectorMath::with_sign_of(Value *magnitude, Value *sign) {
    Value *s = m_b.CreateAnd(bits(sign), integer(sign, 0x80000000u));
    return from_bits(m_b.CreateOr(bits(magnitude), s));
}

// Near 1.5 * 2^23 floats are spaced 1 apart, so the addition itself rounds to an integer and
// leaves it in the low mantissa bits. For t = 2.7 the sum is 12582915, giving 3.0 and integer 3.
// This needs |t| up to about 2^22, and reassociating the two operations would cancel the rounding.
VectorMath::Rounded VectorMath::round_nearest(Value *t) {
    Value *shifter = constant(t, 0x1.8p23f);
    Value *shifted = m_b.CreateFAdd(t, shifter);
    return {m_b.CreateFSub(shifted, shifter), m_b.CreateSub(bits(shifted), bits(shifter))};
}

// Writes k + 127 straight into the exponent field: k = 3 gives 130 << 23, the bits of 8.0. Only k
// from -126 to 127 yields the true power.
Value *VectorMath::pow2(Value *k) {
    return from_bits(m_b.CreateShl(m_b.CreateAdd(k, integer(k, 127)), integer(k, 23)));
}

// Two factors keep each power within pow2's range. With k = -127, pow2 alone would give 0, but the
// halves -64 and -63 are both representable, so the result can become subnormal.
Value *VectorMath::scale(Value *p, Value *k) {
    Value *half = m_b.CreateAShr(k, integer(k, 1));
    return m_b.CreateFMul(m_b.CreateFMul(p, pow2(half)), pow2(m_b.CreateSub(k, half)));
}

Value *VectorMath::subtract_tracked(Value *r, Value *b, Value *&lo) {
    Value *difference = m_b.CreateFSub(r, b);
    // Recovers what rounding lost in r - b and adds it to the caller's running `lo`. The grouping
    // matters: simplified algebraically, the term is zero.
    lo = m_b.CreateFAdd(lo, m_b.CreateFSub(m_b.CreateFSub(r, difference), b));
    return difference;
}

VectorMath::Reduced VectorMath::reduce(Value *x, Value *n) {
    Value *minus_n = m_b.CreateFNeg(n);
    Value *r = madd(minus_n, constant(x, half_pi_2), madd(minus_n, constant(x, half_pi_1), x));
    Value *lo = constant(x, 0.f);
    r = subtract_tracked(r, m_b.CreateFMul(n, constant(x, half_pi_3)), lo);
    r = subtract_tracked(r, m_b.CreateFMul(n, constant(x, half_pi_4)), lo);
    r = subtract_tracked(r, m_b.CreateFMul(n, constant(x, half_pi_5)), lo);
    Value *one = constant(x, 1.f), *minus_one = constant(x, -1.f);
    // Ordinary arguments leave |r| near pi/4 at most, so the clamp acts only when a huge x makes
    // the reduction inaccurate. It keeps the polynomials bounded, and `lo` is dropped since it no
    // longer belongs to the clamped value.
    Value *clamped = m_b.CreateSelect(m_b.CreateFCmpOGT(r, one), one,
                                      m_b.CreateSelect(m_b.CreateFCmpOLT(r, minus_one), minus_one, r));
    return {clamped, m_b.CreateSelect(m_b.CreateFCmpOEQ(clamped, r), lo, constant(x, 0.f))};
}

Value *VectorMath::exp(Value *x) {
    Rounded n = round_nearest(m_b.CreateFMul(x, constant(x, 1.44269502f)));
    // Removes n * ln 2 in two steps to limit rounding error. For x = 1, n is 1 and r about 0.307,
    // and e^0.307 * 2 gives 2.718.
    Value *r = madd(n.value, constant(x, -ln2_lo), madd(n.value, constant(x, -ln2_hi), x));
    Value *q = horner(r, {0.49999994f, 0.166665211f, 0.041668389f, 0.00836871006f, 0.00138146139f});
    Value *y = scale(m_b.CreateFAdd(madd(m_b.CreateFMul(r, r), q, r), constant(x, 1.f)), n.integer);
    // At the cutoffs x * 1.4427 is about 127.5 in magnitude, the edge of the exponents used here.
    // Both comparisons are false for NaN, which therefore passes through.
    y = m_b.CreateSelect(m_b.CreateFCmpOGT(x, constant(x, 88.37626f)), constant(x, inf), y);
    return m_b.CreateSelect(m_b.CreateFCmpOLT(x, constant(x, -88.37626f)), constant(x, 0.f), y);
}

Value *VectorMath::log(Value *x) {
    constexpr uint32_t sqrt_half = 0x3f3504f3u;
    // Subnormals lack a normal exponent field, so they are scaled by 2^23 and 23 is taken off the
    // exponent below. Zero and negatives also match, but the final selects replace their results.
    Value *subnormal = m_b.CreateFCmpOLT(x, constant(x, 0x1p-126f));
    Value *normal = m_b.CreateSelect(subnormal, m_b.CreateFMul(x, constant(x, 0x1p23f)), x);
    // Measuring from the bits of sqrt(1/2) puts the mantissa between sqrt(1/2) and sqrt(2),
    // keeping f small. For x = 8 the offset is 0x01cafb0d: its upper part gives e = 3, and its low
    // 23 bits plus sqrt_half give 1.0, so f = 0.
    Value *offset = m_b.CreateSub(bits(normal), integer(x, sqrt_half));
    Value *e = m_b.CreateFSub(m_b.CreateSIToFP(m_b.CreateAShr(offset, integer(x, 23)), float_type_like(x)),
                              m_b.CreateSelect(subnormal, constant(x, 23.f), constant(x, 0.f)));
    Value *f = m_b.CreateFSub(
        from_bits(m_b.CreateAdd(m_b.CreateAnd(offset, integer(x, 0x7fffffu)), integer(x, sqrt_half))),
        constant(x, 1.f));
    Value *q = horner(f, {-0.499999881f, 0.333333254f, -0.250015825f, 0.200019747f, -0.166090831f,
                          0.14181824f, -0.132429868f, 0.129044369f, -0.0762178451f});
    Value *tail = madd(m_b.CreateFMul(f, f), q, m_b.CreateFMul(e, constant(x, ln2_lo)));
    Value *y = madd(e, constant(x, ln2_hi), m_b.CreateFAdd(f, tail));
    y = m_b.CreateSelect(m_b.CreateFCmpOEQ(x, constant(x, inf)), constant(x, inf), y);
    y = m_b.CreateSelect(m_b.CreateFCmpOEQ(x, constant(x, 0.f)), constant(x, -inf), y);
    // The comparison fails for negatives and NaN alike, so both give NaN; -0 passes and keeps the
    // -infinity chosen above.
    return m_b.CreateSelect(m_b.CreateFCmpOGE(x, constant(x, 0.f)), y, constant(x, nan));
}

std::pair<Value *, Value *> VectorMath::sincos(Value *x) {
    Rounded n = round_nearest(m_b.CreateFMul(x, constant(x, 0.636619747f)));
    Reduced r = reduce(x, n.value);
    Value *z = m_b.CreateFMul(r.hi, r.hi);
    Value *sin_r = m_b.CreateFAdd(
        r.hi, madd(m_b.CreateFMul(r.hi, z), horner(z, {-0.166666552f, 0.0083321603f, -0.000195152825f}), r.lo));
    // The last term, -lo * hi, is the first-order effect of the low part on the cosine.
    Value *cos_r = m_b.CreateFAdd(
        constant(x, 1.f), madd(z, horner(z, {-0.5f, 0.0416666456f, -0.00138873165f, 2.44331568e-05f}),
                               m_b.CreateFMul(m_b.CreateFNeg(r.lo), r.hi)));
    Value *quadrant = n.integer;
    Value *odd = m_b.CreateICmpNE(m_b.CreateAnd(quadrant, integer(x, 1)), integer(x, 0));
    // Moves bit 1 of the quadrant to the sign bit. For quadrant 1 the functions swap and only the
    // cosine flips: sin x = cos r, cos x = -sin r. Negative quadrants work too, through two's
    // complement.
    Value *sin_sign = m_b.CreateShl(m_b.CreateAnd(quadrant, integer(x, 2)), integer(x, 30));
    Value *cos_sign =
        m_b.CreateShl(m_b.CreateAnd(m_b.CreateAdd(quadrant, integer(x, 1)), integer(x, 2)), integer(x, 30));
    Value *s = from_bits(m_b.CreateXor(bits(m_b.CreateSelect(odd, cos_r, sin_r)), sin_sign));
    Value *c = from_bits(m_b.CreateXor(bits(m_b.CreateSelect(odd, sin_r, cos_r)), cos_sign));
    return {s, c};
}

Value *VectorMath::erf(Value *x) {
    Value *four = constant(x, 4.f), *one = constant(x, 1.f);
    Value *a = abs(x);
    // erf(4) already rounds to 1 in float, so larger arguments can share its value.
    a = m_b.CreateSelect(m_b.CreateFCmpOGT(a, four), four, a);
    Value *near = madd(a,
                       horner(m_b.CreateFMul(a, a), {0.128379166f, -0.37612626f, 0.112835854f, -0.0268538129f,
                                                     0.00518832775f, -0.000801019371f, 7.85386146e-05f}),
                       a);
    // Beyond 1 the polynomial gives the logarithm of 1 - erf. At a = 1 it is -1.8496, so the
    // result is 1 - 0.1573 = 0.8427.
    Value *far = m_b.CreateFSub(
        one, exp(horner(m_b.CreateFSub(a, one), {-1.84960556f, -2.6389668f, -0.84311831f, -0.0415006876f,
                                                  0.00989089161f, -0.00182616326f, 0.000185574012f})));
    return with_sign_of(m_b.CreateSelect(m_b.CreateFCmpOLT(a, one), near, far), x);
}

} // namespace zarn::native
