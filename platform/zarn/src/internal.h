/*
 * What zarn-extra tells zarn-core beyond the public interface: the number
 * of live gradient nodes, so that one call reports all statistics.
 */
#pragma once

#include <stdint.h>

#include "zarn/jit.h"

extern "C" ZARN_EXPORT void jit_stats_count_grad_nodes(int64_t delta);
