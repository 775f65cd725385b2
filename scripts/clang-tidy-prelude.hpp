// Included first by clang-tidy only. libstdc++ 12 offers std::expected only when the
// compiler reports C++20 concepts in full; clang 16 implements what <expected> uses but
// still reports the older value.
#undef __cpp_concepts
#define __cpp_concepts 202002L
