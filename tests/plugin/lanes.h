#pragma once

#include "kelvane/batch.h"

namespace plugin_test {
using kelvane::Direction;
using kelvane::EvalResult;
using kelvane::SampleResult;
using kelvane::eval_lanes;
using kelvane::sample_lanes;
} // namespace plugin_test
