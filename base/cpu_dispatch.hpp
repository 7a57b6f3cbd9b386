#pragma once
// The one way a hot loop is built for the processors it may meet. On x86-64 a plain loop marked
// VESPERLARK_KERNEL is compiled three times, for AVX-512 (x86-64-v4), for AVX2 and for plain
// x86-64, and the loader picks the best the processor has at the first call; a hand-written AVX2
// path (VESPERLARK_AVX2_PATH) is chosen at run time by cpu_has_avx2(). On other processors there
// is the plain loop alone, which every kernel has and every kernel's tests check, so the suite
// also runs on x86-64 under qemu as plain x86-64 and as Haswell (AVX2 without AVX-512).

#if defined(__x86_64__)
#define VESPERLARK_KERNEL __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#define VESPERLARK_AVX2_PATH 1
#else
#define VESPERLARK_KERNEL
#define VESPERLARK_AVX2_PATH 0
#endif

namespace base {

// Whether the hand-written AVX2 paths may run here; asked once.
inline bool cpu_has_avx2() {
#if VESPERLARK_AVX2_PATH
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

}  // namespace base
