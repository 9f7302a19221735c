/*
 * Pins down the memory layout of the plain C structs that carry a frame, its host context and the
 * sensor state. A frame is one HalcynFrameMeta plus num_points HalcynPoint records, and neither
 * struct contains padding, so their bytes have one fixed meaning. The other structs are naturally
 * aligned, and their padding follows from field order. Each layout is backed by static asserts on
 * its size and selected offsets, so an edit or a compiler that moves an asserted field stops the
 * build. HalcynSensorState nests six smaller structs, so growing one of them can shift those
 * behind it.
 */
#ifndef HALCYN_RECORDS_H
#define HALCYN_RECORDS_H
/* Fixed-layout records shared by the C interface, the recordings and the Python face. */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "halcyn/export.h"

HALCYN_EXTERN_C_BEGIN

/* One point, 36 bytes, packed, little-endian. Element of frames, C arrays and recordings. */
typedef struct HalcynPoint {
    float range_m;
    float azimuth_rad;
    float elevation_rad;
    float doppler_mps;
    float snr;
    float calibrated_reflectance;
    /* Holds nanoseconds only; the point has no seconds field, unlike the frame's timestamp in
       HalcynFrameMeta. */
    uint32_t timestamp_nanosecs;
    uint16_t azimuth_idx;
    uint16_t elevation_idx;
    uint8_t drop_reason;
    uint8_t combine_method;
    /* These two bytes bring the size to 36, a multiple of the 4-byte alignment, so array elements
       follow each other without gaps: element 2 starts at byte 72. */
    uint8_t user_data[2];
} HalcynPoint;

HALCYN_STATIC_ASSERT(sizeof(HalcynPoint) == 36, "HalcynPoint is 36 bytes");
/* This is the last of the six floats, so the assert catches a float added or removed before it.
   Swapping two floats, such as range_m and snr, moves no asserted offset and still compiles, so
   their order has to be kept by hand. */
HALCYN_STATIC_ASSERT(offsetof(HalcynPoint, calibrated_reflectance) == 20, "HalcynPoint layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynPoint, timestamp_nanosecs) == 24, "HalcynPoint layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynPoint, azimuth_idx) == 28, "HalcynPoint layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynPoint, elevation_idx) == 30, "HalcynPoint layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynPoint, drop_reason) == 32, "HalcynPoint layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynPoint, combine_method) == 33, "HalcynPoint layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynPoint, user_data) == 34, "HalcynPoint layout");

/* Both sizes are array lengths inside HalcynFrameMeta. Changing either one shifts state_kind and
   what follows, and the asserts below then fail. */
#define HALCYN_STATE_SNAPSHOT_SIZE 154
#define HALCYN_HOST_STATE_RAW_SIZE 21

/* State kinds of a frame. */
#define HALCYN_STATE_KIND_NONE 0
#define HALCYN_STATE_KIND_CARRIED 1
#define HALCYN_STATE_KIND_STATELESS 2

/* Everything of a frame but its points, 200 bytes, packed, little-endian. */
#pragma pack(push, 1)
typedef struct HalcynFrameMeta {
    /* Kept as raw bytes; this is not a HalcynSensorState, which takes 256 bytes. */
    uint8_t state_snapshot[HALCYN_STATE_SNAPSHOT_SIZE];
    /* The fields of HalcynHostState add up to 2 + 2 + 1 + 8 + 4 + 4 = 21 bytes, the length of this
       array, but the C struct is padded to 24. The two therefore cannot be copied onto each other
       byte for byte. */
    uint8_t host_state[HALCYN_HOST_STATE_RAW_SIZE];
    uint8_t state_kind;
    /* Offset 176 is a multiple of 8, yet packing lowers the alignment of the whole struct to 1. An
       instance may start at an odd address, so do not pass pointers to its wider members as
       ordinary aligned pointers. */
    int64_t timestamp_seconds;
    uint32_t timestamp_nanoseconds;
    uint32_t frame_index;
    /* Counts records, not bytes: 1000 points stand for 36000 bytes of HalcynPoint data. */
    uint64_t num_points;
} HalcynFrameMeta;
#pragma pack(pop)

/* The sum is 154 + 21 + 1 + 8 + 4 + 4 + 8 = 200. */
HALCYN_STATIC_ASSERT(sizeof(HalcynFrameMeta) == 200, "HalcynFrameMeta is 200 bytes");
HALCYN_STATIC_ASSERT(offsetof(HalcynFrameMeta, host_state) == 154, "HalcynFrameMeta layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynFrameMeta, state_kind) == 175, "HalcynFrameMeta layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynFrameMeta, timestamp_seconds) == 176, "HalcynFrameMeta layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynFrameMeta, timestamp_nanoseconds) == 184,
                     "HalcynFrameMeta layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynFrameMeta, frame_index) == 188, "HalcynFrameMeta layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynFrameMeta, num_points) == 192, "HalcynFrameMeta layout");

/* Host-side context of a frame, naturally aligned C form (24 bytes). */
typedef struct HalcynHostState {
    int16_t state_age_frames;
    uint16_t dropped_ramps;
    bool sync_valid;
    /* Needs 8-byte alignment, so bytes 5 to 7 after sync_valid are padding. Padding has no defined
       content; compare instances field by field, not with memcmp. */
    int64_t sync_offset_ns;
    uint32_t sync_jitter_ns;
    uint32_t sync_round_trip_ns;
} HalcynHostState;

HALCYN_STATIC_ASSERT(sizeof(HalcynHostState) == 24, "HalcynHostState is 24 bytes");
HALCYN_STATIC_ASSERT(offsetof(HalcynHostState, sync_offset_ns) == 8, "HalcynHostState layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynHostState, sync_jitter_ns) == 16, "HalcynHostState layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynHostState, sync_round_trip_ns) == 20, "HalcynHostState layout");

/* Decoded sensor state, physical units, naturally aligned (256 bytes). */
typedef struct HalcynSdlDeviceState {
    uint8_t device_state; /* SdlState */
    uint8_t sdl_status;   /* SdlStatus */
    float frame_rate_fps;
    float hfov_deg;
    float hfov_center_deg;
    float ramp_bandwidth_ghz;
    /* Ends at byte 21 and is padded to 24, which is where health begins in HalcynSensorState. */
    uint8_t ramp_length; /* SdlRampLength */
} HalcynSdlDeviceState;

typedef struct HalcynHealthState {
    uint64_t error_word;
    uint32_t hardware_health;
    uint8_t power_health;
    float mirrox_board_temp_c;
    float pellux_board_temp_c;
    float pic_temp_c;
    float soa_temp_c;
    float adc_temp_c;
    float fpga_temp_c;
    float ll_fom;
    float ll_fom_smoothed;
    /* Ends at byte 50; the 64-bit error_word gives the struct 8-byte alignment, so its size rounds
       up to 56 and counters lands at 24 + 56 = 80. */
    uint16_t lo_power_mon;
} HalcynHealthState;

typedef struct HalcynCounterState {
    uint64_t total_frame_count;
    uint64_t total_ramp_count;
    uint32_t total_drops_count;
    bool any_drops_sticky;
    uint32_t mcu_cycles_counter;
} HalcynCounterState;

/* Has no member wider than 4 bytes, so its 11 bytes round up to 12 and calibration follows
   directly at 112 + 12 = 124. */
typedef struct HalcynDeviceInfo {
    uint32_t serial_number;
    uint8_t product_id; /* ProductId */
    uint8_t fpga_version_major;
    uint8_t fpga_version_minor;
    uint8_t fpga_version_patch;
    uint8_t mcu_version_major;
    uint8_t mcu_version_minor;
    uint8_t mcu_version_patch;
} HalcynDeviceInfo;

typedef struct HalcynCalibrationState {
    int16_t encoder_azimuth_offset;
    float doppler_calibration_mirror_bias;
    float doppler_calibration_mirror_offset;
    float chirp_bandwidth_hz;
    float datum_delta_x_m;
    float datum_delta_y_m;
    float datum_delta_z_m;
    float encoder_eccentricity_coeffs[6];
    float reflectance_poly_coeffs[4];
    /* Ends the struct at 124 + 96 = 220, and 4 padding bytes follow because dsp_header needs
       8-byte alignment. An eighth entry would fill that gap without moving any asserted offset, so
       the asserts do not guard this length. */
    float reflectance_channel_scales[7];
} HalcynCalibrationState;

typedef struct HalcynDspHeaderState {
    int64_t timestamp_seconds;
    uint32_t timestamp_nanoseconds;
    uint8_t frame_start_toggle; /* DspFrameStartToggle */
} HalcynDspHeaderState;

typedef struct HalcynSensorState {
    HalcynSdlDeviceState sdl;
    HalcynHealthState health;
    HalcynCounterState counters;
    HalcynDeviceInfo device;
    HalcynCalibrationState calibration;
    HalcynDspHeaderState dsp_header;
    /* Occupies bytes 240 to 243; the next four are padding ahead of the 64-bit
       last_heartbeat_frame. */
    uint32_t peaks_per_frame;
    uint64_t last_heartbeat_frame;
} HalcynSensorState;

HALCYN_STATIC_ASSERT(sizeof(HalcynSensorState) == 256, "HalcynSensorState is 256 bytes");
HALCYN_STATIC_ASSERT(offsetof(HalcynSensorState, sdl.frame_rate_fps) == 4,
                     "HalcynSensorState layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynSensorState, sdl.ramp_length) == 20,
                     "HalcynSensorState layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynSensorState, health) == 24, "HalcynSensorState layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynSensorState, health.power_health) == 36,
                     "HalcynSensorState layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynSensorState, health.mirrox_board_temp_c) == 40,
                     "HalcynSensorState layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynSensorState, health.fpga_temp_c) == 60,
                     "HalcynSensorState layout");
/* Reaching 72 also confirms that exactly two floats, ll_fom and ll_fom_smoothed, sit between
   fpga_temp_c at 60 and this field. */
HALCYN_STATIC_ASSERT(offsetof(HalcynSensorState, health.lo_power_mon) == 72,
                     "HalcynSensorState layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynSensorState, counters) == 80, "HalcynSensorState layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynSensorState, counters.any_drops_sticky) == 100,
                     "HalcynSensorState layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynSensorState, counters.mcu_cycles_counter) == 104,
                     "HalcynSensorState layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynSensorState, device) == 112, "HalcynSensorState layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynSensorState, device.product_id) == 116,
                     "HalcynSensorState layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynSensorState, device.mcu_version_major) == 120,
                     "HalcynSensorState layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynSensorState, calibration) == 124, "HalcynSensorState layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynSensorState, calibration.doppler_calibration_mirror_bias) ==
                         128,
                     "HalcynSensorState layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynSensorState, calibration.encoder_eccentricity_coeffs) == 152,
                     "HalcynSensorState layout");
/* The offsets check the array length before them: 152 + 6 x 4 = 176 here, then 176 + 4 x 4 = 192
   for the channel scales. */
HALCYN_STATIC_ASSERT(offsetof(HalcynSensorState, calibration.reflectance_poly_coeffs) == 176,
                     "HalcynSensorState layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynSensorState, calibration.reflectance_channel_scales) == 192,
                     "HalcynSensorState layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynSensorState, dsp_header) == 224, "HalcynSensorState layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynSensorState, dsp_header.timestamp_nanoseconds) == 232,
                     "HalcynSensorState layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynSensorState, dsp_header.frame_start_toggle) == 236,
                     "HalcynSensorState layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynSensorState, peaks_per_frame) == 240,
                     "HalcynSensorState layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynSensorState, last_heartbeat_frame) == 248,
                     "HalcynSensorState layout");

/* C form of an SDL command (24 bytes). */
typedef struct HalcynSdlCommand {
    uint8_t req_state; /* SdlState, host-requestable 4..8 */
    float hfov_deg;    /* 0 selects static-line (linescan) mode */
    float hfov_center_deg;
    float frame_rate_fps; /* 900 stands for the linescan line rate */
    float ramp_bandwidth_ghz;
    /* Sits at byte 20, with three padding bytes behind it to reach 24. */
    uint8_t ramp_length; /* SdlRampLength; written by sensor_state_to_sdl_command */
} HalcynSdlCommand;

HALCYN_STATIC_ASSERT(sizeof(HalcynSdlCommand) == 24, "HalcynSdlCommand is 24 bytes");
HALCYN_STATIC_ASSERT(offsetof(HalcynSdlCommand, hfov_deg) == 4, "HalcynSdlCommand layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynSdlCommand, ramp_bandwidth_ghz) == 16,
                     "HalcynSdlCommand layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynSdlCommand, ramp_length) == 20, "HalcynSdlCommand layout");

/* Host-to-FPGA clock measurement (48 bytes); all zero until a client's time sync publishes. */
typedef struct HalcynTimeSyncState {
    uint8_t quality; /* SyncQuality */
    uint8_t valid;
    int64_t offset_ns;
    int64_t round_trip_ns;
    int64_t jitter_ns;
    uint32_t sample_count;
    uint64_t age_ms;
} HalcynTimeSyncState;

HALCYN_STATIC_ASSERT(sizeof(HalcynTimeSyncState) == 48, "HalcynTimeSyncState is 48 bytes");
/* Holds only where 64-bit integers are aligned to 8 bytes inside structs; a target that aligns
   them to 4 would place this field at 4 and fail to build. */
HALCYN_STATIC_ASSERT(offsetof(HalcynTimeSyncState, offset_ns) == 8, "HalcynTimeSyncState layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynTimeSyncState, sample_count) == 32,
                     "HalcynTimeSyncState layout");
HALCYN_STATIC_ASSERT(offsetof(HalcynTimeSyncState, age_ms) == 40, "HalcynTimeSyncState layout");

HALCYN_EXTERN_C_END

#endif
