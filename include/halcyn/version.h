#ifndef HALCYN_VERSION_H
#define HALCYN_VERSION_H
#include <stddef.h>

#include "halcyn/export.h"

HALCYN_EXTERN_C_BEGIN

/* Library version text ("1.0.1"). Copy rule of every text-returning function: copies at
 * most size - 1 bytes and a NUL when buffer is non-null and size non-zero; returns the
 * full length, so result >= size means the text was truncated. */
HALCYN_API size_t halcyn_api_version_string(char* buffer, size_t size);
/* Sensor interface contract version text ("1.5.6"), same copy rule. */
HALCYN_API size_t halcyn_interface_contract_version_string(char* buffer, size_t size);
/* Installs the process logger (stderr; HALCYN_LOG filter, HALCYN_LOG_STYLE colour).
 * A second call is ignored and reported through the log. */
HALCYN_API void halcyn_log_init_c(void);

HALCYN_EXTERN_C_END

#endif
