// Ends the process with large arrays still alive, in the ways a program
// does: scheduled and never evaluated, held by something never released,
// or owned by a static that is destroyed after the library's own statics.
#include <cstdio>
#include <cstring>
#include <vector>

#include "zarn/diff_array.h"

namespace {

using Float = zarn::DiffArray<JitBackend_LLVM, float>;

// Built before the library's statics, so destroyed after them.
Float late, late_with_gradient;
Float *never_released = nullptr;

Float large() { return Float::from_vector(std::vector<float>(1 << 20, 1.f)); }

} // namespace

int main(int argc, char **argv) {
    const char *mode = argc > 1 ? argv[1] : "";
    large(); // leaves a freed block in the buffer cache
    if (std::strcmp(mode, "scheduled") == 0) {
        Float x = large(), y = x + x;
        jit_var_eval(y.jit_index()); // its result is large too
        jit_var_schedule(static_cast<uint32_t>((y * x).release()));
    } else if (std::strcmp(mode, "held") == 0) {
        never_released = new Float(large());
    } else if (std::strcmp(mode, "static") == 0) {
        late = large();
        late_with_gradient = large() * 2.f;
        late_with_gradient.enable_grad();
    } else {
        std::fprintf(stderr, "usage: %s scheduled|held|static\n", argv[0]);
        return 2;
    }
    return 0;
}
