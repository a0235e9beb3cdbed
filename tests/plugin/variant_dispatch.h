#pragma once

#include "kelvane/variant_dispatch.h"

namespace plugin_test {
using kelvane::CudaFloat;
using kelvane::LlvmFloat;
using kelvane::VariantTag;
using kelvane::with_variant;
} // namespace plugin_test
