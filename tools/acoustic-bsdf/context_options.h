/*
 * The lobe selection options shared by the commands: --component and --flags.
 */
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "kelvane/bsdf_context.h"

namespace tool {

struct ContextOptions {
    int component = -1;
    std::string flags = "ffffffff";

    void add_to(CLI::App &cmd);
    /// The context; a --component other than -1, 0 or 1, or a malformed --flags, is an error.
    kelvane::BSDFContext context() const;
};

} // namespace tool
