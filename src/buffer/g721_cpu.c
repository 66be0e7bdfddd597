/* Whether the processor and the system run the AVX2 engine of G.721 (AVX2,
 * BMI1, BMI2 and LZCNT usable): asked of the C library, which keeps what the
 * processor reported at start-up. In C because the C library's header is C. */
#if defined(__x86_64__) && !defined(TAVIK_NO_SIMD) && defined(__has_include)
#if __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define TAVIK_CPU_FEATURES 1
#endif
#endif

__attribute__((visibility("hidden"))) int tavik_g721_avx2_usable(void) {
#ifdef TAVIK_CPU_FEATURES
    return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(BMI1) && CPU_FEATURE_ACTIVE(BMI2) &&
           CPU_FEATURE_ACTIVE(LZCNT);
#else
    return 0;
#endif
}
