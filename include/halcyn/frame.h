#ifndef HALCYN_FRAME_H
#define HALCYN_FRAME_H
/* Frames and points for C callers: geometry of point arrays, the views of a frame meta
 * record (device id, host state, decoded sensor state), meta records for frames a caller
 * builds itself, and the sensor-state helpers. Every function checks its pointers, keeps
 * no pointer after returning and never throws. */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "halcyn/export.h"
#include "halcyn/records.h"

HALCYN_EXTERN_C_BEGIN

/* Writes [x, y, z] (metres; +x forward, +y left, +z up) of each of `count` points into
 * `xyz_out`, which holds 3 * count floats. False (nothing written) when either pointer is
 * null; true otherwise, also for count 0. */
HALCYN_API bool halcyn_points_xyz(const HalcynPoint* points, size_t count, float* xyz_out);

/* Rewrites range_m, azimuth_rad and elevation_rad of each of `count` points from its
 * [x, y, z] in `xyz` (3 * count floats); all other fields stay untouched. A point whose
 * [x, y, z] is all zero or carries NaN or infinity names no position and gets range,
 * azimuth and elevation 0. False (nothing written) when either pointer is null. */
HALCYN_API bool halcyn_points_set_xyz(HalcynPoint* points, size_t count, const float* xyz);

/* Device id of the frame ("TSL-30-005", "SIM-SW", "Unknown"), copied into `buffer` by the
 * usual rule (at most size - 1 bytes and a NUL when buffer is non-null and size non-zero).
 * Returns the full length of the id; 0 for a null meta (buffer untouched). */
HALCYN_API size_t halcyn_frame_device_id(const HalcynFrameMeta* meta, char* buffer, size_t size);

/* The frame's host state in its C form; all zero for a null meta. */
HALCYN_API HalcynHostState halcyn_frame_host_state(const HalcynFrameMeta* meta);

/* The frame's sensor state decoded into physical units. Only the first 154 bytes (the
 * state snapshot) are read, so a bare snapshot may be passed. A null pointer gives the
 * decoding of the default snapshot. */
HALCYN_API HalcynSensorState halcyn_frame_sensor_state(const HalcynFrameMeta* meta);

/* Declares in the snapshot of a state-carrying meta (state kind 1) that the given SDL
 * settings were applied (ramp length 16.384 us); for a simulator identity the chirp
 * bandwidth follows the ramp bandwidth. True when the meta was updated; false, meta
 * untouched, for a null meta, req_state above 15 or not host-requestable (4..8), a meta
 * whose state kind is not 1, or values the SDL command builder rejects. */
HALCYN_API bool halcyn_frame_meta_with_sdl(HalcynFrameMeta* meta, uint8_t req_state,
                                           float frame_rate_fps, float hfov_deg,
                                           float hfov_center_deg, float ramp_bandwidth_ghz);

/* Fills `meta` for a frame of points without sensor state (state kind 2): default snapshot
 * plus product id, serial number, total_frame_count = frame_index and the DSP timestamp.
 * Negative seconds clamp to 0, nanoseconds clamp to 0..999999999; point count 0. False
 * (meta untouched) for a null meta or a product id outside 0..4 and 250..254. */
HALCYN_API bool halcyn_stateless_frame_meta(uint8_t product_id, uint32_t serial_number,
                                            int64_t timestamp_seconds,
                                            int32_t timestamp_nanoseconds, uint32_t frame_index,
                                            HalcynFrameMeta* meta);

/* Fills `meta` for a synthetic, state-carrying frame (state kind 1) of a simulator or an
 * unknown source: default snapshot plus product id, serial 0, total_frame_count =
 * frame_index and the DSP timestamp; point count 0. False (meta untouched) for a null meta,
 * a product id other than 0 and 250..254, seconds above 9223372036854775807 or nanoseconds
 * of 1000000000 and more. */
HALCYN_API bool halcyn_synthetic_frame_meta(uint8_t product_id, uint64_t timestamp_seconds,
                                            uint32_t timestamp_nanoseconds, uint32_t frame_index,
                                            HalcynFrameMeta* meta);

/* Whether the sensor's laser linearization is still converging (only while it streams
 * point cloud). False for a null pointer. */
HALCYN_API bool halcyn_sensor_state_is_linearization_settling(const HalcynSensorState* state);

/* Writes into `command` a command that re-requests the state's SDL read-back settings.
 * Returns 0 on success; 1, command untouched, when a pointer is null or the read-back does
 * not form a valid command (a zero HFOV without the 900 fps line rate, a state the host
 * cannot request, values the builder or the SDL validation rejects). */
HALCYN_API int32_t sensor_state_to_sdl_command(const HalcynSensorState* state,
                                               HalcynSdlCommand* command);

HALCYN_EXTERN_C_END

#endif
