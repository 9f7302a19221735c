#ifndef HALCYN_RECORDER_H
#define HALCYN_RECORDER_H
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "halcyn/export.h"
#include "halcyn/records.h"

HALCYN_EXTERN_C_BEGIN

/* Opaque recorder handle. halcyn_recorder_create returns it and halcyn_recorder_finalize
 * takes it itself; every other function takes the ADDRESS of the caller's handle variable
 * and treats a null address and a null handle alike. */
typedef struct HalcynRecorder HalcynRecorder;

/* Record results. */
#define HALCYN_RECORD_OK 0    /* frame recorded */
#define HALCYN_RECORD_SPLIT 1 /* frame recorded after a new file was started */
#define HALCYN_RECORD_STOP 2  /* a total limit is reached: stop recording */

/* Creates a recorder writing to output_path (must end in ".hlcn") and opens its first file.
 * A numeric argument of 0 means no limit; sizes are MB (x 1048576; values above 2^44 - 1
 * saturate). Returns null on failure with the error text copied (truncated, NUL-terminated)
 * into error_buffer. */
HALCYN_API HalcynRecorder* halcyn_recorder_create(
    const char* output_path, bool timestamp_filename, bool overwrite, uint32_t frames_per_file,
    uint64_t duration_per_file_s, uint64_t size_per_file_mb, uint32_t max_total_frames,
    uint64_t max_total_duration_s, uint64_t max_total_size_mb, char* error_buffer,
    size_t error_buffer_size);
/* Records one frame: meta->num_points records are read from points. Returns
 * HALCYN_RECORD_OK / _SPLIT / _STOP, -1 when recording failed, -2 when the handle or meta is
 * null, or points is null while the point count is non-zero. */
HALCYN_API int32_t halcyn_recorder_record_frame(HalcynRecorder* const* recorder,
                                                const HalcynFrameMeta* meta,
                                                const HalcynPoint* points);
/* Finalises the recording and releases the handle in every case: 1 on success, 0 when
 * finalising failed, -1 for a null handle. */
HALCYN_API int32_t halcyn_recorder_finalize(HalcynRecorder* recorder);
/* Total frames recorded; 0xFFFFFFFF for a null handle. */
HALCYN_API uint32_t halcyn_recorder_frames_recorded(HalcynRecorder* const* recorder);
/* Files created so far; 0xFFFFFFFF for a null handle. */
HALCYN_API uint32_t halcyn_recorder_split_count(HalcynRecorder* const* recorder);
/* Path of the current file: returns its full length, copies at most size - 1 bytes and a
 * NUL; 0 for a null handle. */
HALCYN_API size_t halcyn_recorder_current_file_path(HalcynRecorder* const* recorder, char* buffer,
                                                    size_t size);

HALCYN_EXTERN_C_END

#endif
