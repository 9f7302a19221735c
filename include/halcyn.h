#ifndef HALCYN_H
#define HALCYN_H
/* The halcyn C interface: configuration, frames and points, recording and playback,
 * versions and logging. Every function checks its pointers; nothing throws. */
#include "halcyn/client.h"
#include "halcyn/config.h"
#include "halcyn/export.h"
#include "halcyn/frame.h"
#include "halcyn/playback.h"
#include "halcyn/recorder.h"
#include "halcyn/records.h"
#include "halcyn/udp.h"
#include "halcyn/version.h"
#endif
