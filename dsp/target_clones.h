// Function multiversioning for hot loops: KOVA_TARGET_CLONES("avx2", "default")
// builds the function once per listed target and picks one at load through an
// indirect-function resolver. The resolver runs before ThreadSanitizer has set
// itself up, so a ThreadSanitizer build (KOVA_TSAN) keeps only the default
// version; so do compilers and processors without the attribute.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(KOVA_TSAN) && !defined(__SANITIZE_THREAD__)
#define KOVA_TARGET_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#else
#define KOVA_TARGET_CLONES(...)
#endif
