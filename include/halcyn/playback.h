#ifndef HALCYN_PLAYBACK_H
#define HALCYN_PLAYBACK_H
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "halcyn/export.h"
#include "halcyn/records.h"

HALCYN_EXTERN_C_BEGIN

/* Opaque playback handle. halcyn_playback_create returns it and halcyn_playback_free takes
 * it itself; every other function takes the ADDRESS of the caller's handle variable and
 * treats a null address and a null handle alike. The C face neither paces nor loops. */
typedef struct HalcynPlayback HalcynPlayback;

/* A playback with no file open. Unless keep_invalid_points, frames lose every point whose
 * drop_reason is not 1. */
HALCYN_API HalcynPlayback* halcyn_playback_create(bool keep_invalid_points);
/* Releases the playback and closes its file; null is ignored. */
HALCYN_API void halcyn_playback_free(HalcynPlayback* playback);
/* Opens a recording. On failure returns false, copies the message into error_buffer and
 * leaves any file opened before open and unchanged. */
HALCYN_API bool halcyn_playback_open_file(HalcynPlayback* const* playback, const char* path,
                                          char* error_buffer, size_t error_buffer_size);
/* 1 a frame was read and is current; 0 end of file; -1 read or decode error (also with no
 * file open); -2 null handle. */
HALCYN_API int32_t halcyn_playback_next_frame(HalcynPlayback* const* playback);
/* Rewinds to the first frame: false for a null handle, no open file or a failed seek. */
HALCYN_API bool halcyn_playback_reset(HalcynPlayback* const* playback);
/* Fills *meta from the current frame (the default meta record when there is none). */
HALCYN_API void halcyn_playback_frame_meta(HalcynFrameMeta* meta, HalcynPlayback* const* playback);
/* Copies min(capacity, point count) points of the current frame and returns that count; 0
 * for capacity 0; -1 for a null handle, no current frame, or a null array with non-zero
 * capacity. */
HALCYN_API int64_t halcyn_playback_frame_points(HalcynPlayback* const* playback,
                                                HalcynPoint* points, size_t capacity);
/* Writes frames read - 1 (0 before the first); false when a pointer is null. */
HALCYN_API bool halcyn_playback_current_frame_index(HalcynPlayback* const* playback,
                                                    uint64_t* index);
/* Writes the current frame's timestamp in nanoseconds since the Unix epoch (saturating);
 * false when a pointer is null. */
HALCYN_API bool halcyn_playback_current_frame_timestamp(HalcynPlayback* const* playback,
                                                        uint64_t* timestamp_ns);
/* Copies the version text of the open file's writer ("1.0.1"); true when a file is open,
 * the buffer is non-null and the text fitted (length < size). */
HALCYN_API bool halcyn_playback_api_version(HalcynPlayback* const* playback, char* buffer,
                                            size_t size);

/* Frames in the open file, indexed when it was opened (a truncated file counts its whole
 * entries only); -1 for a null handle or no open file. The count covers the open file
 * alone: each part of a split recording is opened and counted on its own. */
HALCYN_API int64_t halcyn_playback_frame_count(HalcynPlayback* const* playback);
/* Makes the n-th frame of the file (from 0, as the count counts; negative counts from the
 * end; n equal to the count means the end) the next one halcyn_playback_next_frame reads;
 * the current frame index then reads n after that read. False for a null handle, no open
 * file, n out of range or a failed seek. */
HALCYN_API bool halcyn_playback_seek(HalcynPlayback* const* playback, int64_t n);
/* Makes the first frame in file order whose timestamp (nanoseconds since the Unix epoch,
 * as halcyn_playback_current_frame_timestamp reports it) is at or after timestamp_ns the
 * next one read; the end when there is none. False for a null handle, no open file or a
 * failed seek. */
HALCYN_API bool halcyn_playback_seek_time(HalcynPlayback* const* playback, uint64_t timestamp_ns);

HALCYN_EXTERN_C_END

#endif
