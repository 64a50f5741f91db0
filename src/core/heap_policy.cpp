#include "core/heap_policy.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void use_separate_mappings_for_large_blocks() {
#if defined(__GLIBC__)
    // Blocks from 1 MiB up: the spectra and waterfall rows stay far below it, so everyday
    // allocations keep the heap's speed.
    constexpr int LARGE_BLOCK_BYTES = 1 << 20;
    mallopt(M_MMAP_THRESHOLD, LARGE_BLOCK_BYTES);
#endif
}
