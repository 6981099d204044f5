#pragma once
// What the processor this program runs on can do, asked once per feature. Loops with a
// wide-vector version take it only when the feature is present; each such version gives the
// same results as its portable loop.

namespace hv::core {

#if defined(__x86_64__)
inline bool cpu_has_ssse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
inline bool cpu_has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
inline bool cpu_has_fma() {
    static const bool has = __builtin_cpu_supports("fma");
    return has;
}
inline bool cpu_has_avx512f() {
    static const bool has = __builtin_cpu_supports("avx512f");
    return has;
}
inline bool cpu_has_avx512bw() {
    static const bool has = __builtin_cpu_supports("avx512bw");
    return has;
}
inline bool cpu_has_avx512vbmi() {
    static const bool has = __builtin_cpu_supports("avx512vbmi");
    return has;
}
#else
inline bool cpu_has_ssse3() { return false; }
inline bool cpu_has_avx2() { return false; }
inline bool cpu_has_fma() { return false; }
inline bool cpu_has_avx512f() { return false; }
inline bool cpu_has_avx512bw() { return false; }
inline bool cpu_has_avx512vbmi() { return false; }
#endif

}  // namespace hv::core
