#ifndef HALCYN_FRAME_H
#define HALCYN_FRAME_H
#include <stddef.h>
#include <stdint.h>

#include "halcyn/export.h"
#include "halcyn/records.h"

HALCYN_EXTERN_C_BEGIN

HALCYN_EXTERN_C_END

#endif
