#pragma once
// Marks a hot loop to be built twice where the compiler can: for processors with AVX2 and FMA and
// for the baseline, the one to run picked once at load time by the processor.

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) &&                             \
    !defined(__SANITIZE_ADDRESS__)
#define NRX_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define NRX_VECTOR_CLONES
#endif
