#pragma once
// How the process's allocator treats large blocks. A capture block, its parsed samples and its
// spectrum run to tens of megabytes in a narrow high-resolution mode and are freed after each
// capture. Left to itself, the C library raises its threshold for mapping blocks of their own
// after the first such free, so later blocks come from the shared heap and, once freed, stay
// resident between smaller live allocations: the resident size then creeps up with every mode
// change although nothing is kept. A fixed threshold maps every large block on its own and hands
// it back when freed.

// Call once at start-up, before the first large allocation. No effect without the GNU C library.
void use_separate_mappings_for_large_blocks();
