/*
 * What mpirun needs on this machine, whatever a command adds: as root it must be told so, a container may
 * have fewer cores than ranks (so they are oversubscribed) and no shared-memory single copy. Open MPI's
 * own allocations left at exit are not ours to find: under the address sanitizer its components stay
 * loaded and stacks are unwound in full, so that the leak checker can name Open MPI's frames, whose leaks
 * the suppressions file (ACOUSTIC_LSAN_SUPPRESSIONS) lists.
 */
#pragma once

#include <string>

inline std::string mpirun_environment() {
    return std::string("OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_rmaps_base_oversubscribe=1 "
                       "OMPI_MCA_btl_vader_single_copy_mechanism=none OMPI_MCA_mca_base_component_disable_dlclose=1 "
                       "ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}:fast_unwind_on_malloc=0 "
                       "LSAN_OPTIONS=suppressions=") +
           ACOUSTIC_LSAN_SUPPRESSIONS + " ";
}
