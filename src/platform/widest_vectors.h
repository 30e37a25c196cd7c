// QX_WIDEST_VECTORS before a function with a vectorisable loop: the compiler builds
// it once per x86 vector width (AVX-512, AVX2, the baseline) and the program runs
// the widest copy the processor has, chosen when the program loads. Builds under
// ThreadSanitizer take the baseline copy alone: the loader makes that choice before
// the sanitizer's runtime is ready, which it cannot survive.
#pragma once

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
#define QX_WIDEST_VECTORS __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define QX_WIDEST_VECTORS
#endif
