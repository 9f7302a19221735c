#pragma once
// The Highway targets the kernels are compiled for; include before hwy/foreach_target.h.
// Below AVX2 the scalar reference runs, so the SSSE3 and SSE4 targets are not built (Highway
// still compiles its portable baseline, which the dispatch never selects).
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_SSE4)
#endif
