/*
 * Gives the public headers their symbol export mark, C linkage brackets and compile-time
 * assertion, spelled to suit the platform and the including language.
 */
#ifndef HALCYN_EXPORT_H
#define HALCYN_EXPORT_H

#if defined(_WIN32)
#define HALCYN_API __declspec(dllexport)
#else
#define HALCYN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define HALCYN_EXTERN_C_BEGIN extern "C" {
#define HALCYN_EXTERN_C_END }
#define HALCYN_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define HALCYN_EXTERN_C_BEGIN
#define HALCYN_EXTERN_C_END
#define HALCYN_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#endif
