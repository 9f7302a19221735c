/* The frame and point functions as a plain C11 program sees them through libhalcyn.so:
 * the header compiles as C, the records have their C layout, and the functions behave
 * for valid and null arguments. Exits non-zero on the first failed check. */
#include <math.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "halcyn.h"

static int failures = 0;

/* Prints the failed condition and counts it, then carries on, so one run can show several
   failures. The do/while wrapper makes the macro a single statement that is usable after an if
   without braces. */
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

/* Callers compiled against the header read these records directly, so a changed size or offset
   breaks them. The offset of state_kind follows from what precedes it: 154 snapshot bytes plus 21
   host state bytes make 175. */
static void check_layouts(void) {
    CHECK(sizeof(HalcynPoint) == 36);
    CHECK(sizeof(HalcynFrameMeta) == 200);
    CHECK(offsetof(HalcynFrameMeta, state_kind) == 175);
    CHECK(offsetof(HalcynFrameMeta, num_points) == 192);
    CHECK(sizeof(HalcynHostState) == 24);
    CHECK(sizeof(HalcynSensorState) == 256);
    CHECK(sizeof(HalcynSdlCommand) == 24);
}

static void check_points(void) {
    HalcynPoint points[2];
    float xyz[6] = {0};
    memset(points, 0, sizeof points);
    points[0].range_m = 2.0f;
    points[0].drop_reason = 1;
    points[1].range_m = 1.0f;
    /* A quarter turn upwards, so the whole range of 1 m ends up in z, which is xyz[5]. */
    points[1].elevation_rad = 1.5707964f;
    points[1].snr = 3.0f;

    CHECK(!halcyn_points_xyz(NULL, 2, xyz));
    CHECK(!halcyn_points_xyz(points, 2, NULL));
    /* A count of 0 is a success with nothing to do, unlike a null pointer. */
    CHECK(halcyn_points_xyz(points, 0, xyz));
    CHECK(halcyn_points_xyz(points, 2, xyz));
    /* The first point has a drop reason set and is converted all the same: the function does not
       filter. */
    CHECK(fabsf(xyz[0] - 2.0f) < 1e-6f && fabsf(xyz[1]) < 1e-6f && fabsf(xyz[2]) < 1e-6f);
    CHECK(fabsf(xyz[5] - 1.0f) < 1e-6f);

    {
        /* The first position is a 3-4-5 triangle: range sqrt(9 + 16) = 5 and elevation asin(4 /
           5). The second is the origin, where the angle has no meaning and must come out as 0
           instead of NaN. */
        const float edit[6] = {3.0f, 0.0f, 4.0f, 0.0f, 0.0f, 0.0f};
        CHECK(!halcyn_points_set_xyz(NULL, 2, edit));
        CHECK(!halcyn_points_set_xyz(points, 2, NULL));
        CHECK(halcyn_points_set_xyz(points, 2, edit));
        CHECK(fabsf(points[0].range_m - 5.0f) < 1e-6f);
        CHECK(fabsf(points[0].elevation_rad - asinf(0.8f)) < 1e-6f);
        /* Only range and angles are rewritten; the drop reason and the SNR keep their values. */
        CHECK(points[0].drop_reason == 1);
        CHECK(points[1].range_m == 0.0f && points[1].elevation_rad == 0.0f);
        CHECK(points[1].snr == 3.0f);
    }
}

static void check_frames(void) {
    HalcynFrameMeta meta;
    char id[32];
    HalcynHostState host;
    HalcynSensorState state;

    memset(&meta, 0, sizeof meta);
    CHECK(!halcyn_stateless_frame_meta(4, 5, 0, 0, 0, NULL));
    /* Product 7 is not accepted, while 4 is. */
    CHECK(!halcyn_stateless_frame_meta(7, 5, 0, 0, 0, &meta));
    CHECK(halcyn_stateless_frame_meta(4, 5, -1, 5, 9, &meta));
    CHECK(meta.state_kind == HALCYN_STATE_KIND_STATELESS);
    /* Seconds and nanoseconds are clamped separately: -1 s becomes 0 and the 5 ns beside it stay. */
    CHECK(meta.timestamp_seconds == 0 && meta.timestamp_nanoseconds == 5 && meta.frame_index == 9);
    CHECK(halcyn_frame_device_id(&meta, id, sizeof id) == 10);
    CHECK(strcmp(id, "TSL-30-005") == 0);
    CHECK(halcyn_frame_device_id(NULL, id, sizeof id) == 0);
    /* The return value is the full length of 10 whatever the buffer size. With 4 bytes there is
       room for three characters and the terminator, so the caller can spot the cut by comparing 10
       with 4. */
    CHECK(halcyn_frame_device_id(&meta, id, 4) == 10 && strcmp(id, "TSL") == 0);

    host = halcyn_frame_host_state(NULL);
    CHECK(host.state_age_frames == 0 && !host.sync_valid && host.sync_offset_ns == 0);
    meta.host_state[0] = 0xFE; /* state_age_frames -2 */
    meta.host_state[0 + 1] = 0xFF;
    host = halcyn_frame_host_state(&meta);
    CHECK(host.state_age_frames == -2);

    /* A null record gives usable defaults, not zeros: the temperature reads absolute zero in
       Celsius and the scales are 1. */
    state = halcyn_frame_sensor_state(NULL);
    CHECK(fabsf(state.health.fpga_temp_c + 273.15f) < 1e-3f);
    CHECK(state.calibration.reflectance_channel_scales[0] == 1.0f);
    CHECK(!halcyn_sensor_state_is_linearization_settling(NULL));
    CHECK(!halcyn_sensor_state_is_linearization_settling(&state));

    CHECK(!halcyn_frame_meta_with_sdl(&meta, 7, 10.0f, 60.0f, 0.0f, 4.0f)); /* stateless */
    /* Product 4 is refused for synthetic frames although it works for stateless ones. The call
       that follows replaces the stateless record, which gives the SDL update a state to write to. */
    CHECK(!halcyn_synthetic_frame_meta(4, 0, 0, 0, &meta));
    CHECK(halcyn_synthetic_frame_meta(254, 100, 0, 1, &meta));
    CHECK(meta.state_kind == HALCYN_STATE_KIND_CARRIED);
    CHECK(halcyn_frame_meta_with_sdl(&meta, 7, 10.0f, 60.0f, 0.0f, 4.0f));
    state = halcyn_frame_sensor_state(&meta);
    CHECK(state.sdl.device_state == 7 && state.sdl.frame_rate_fps == 10.0f);
    /* The bandwidth goes in as 4 GHz and is read back in hertz. */
    CHECK(state.calibration.chirp_bandwidth_hz == 4.0e9f);
    CHECK(state.peaks_per_frame == 5792);

    {
        HalcynSdlCommand cmd;
        memset(&cmd, 0, sizeof cmd);
        /* This function returns 0 for success and 1 for failure, the reverse of the bool functions
           above. */
        CHECK(sensor_state_to_sdl_command(NULL, &cmd) == 1);
        CHECK(sensor_state_to_sdl_command(&state, NULL) == 1);
        CHECK(sensor_state_to_sdl_command(&state, &cmd) == 0);
        CHECK(cmd.req_state == 7 && cmd.frame_rate_fps == 10.0f && cmd.ramp_length == 2);
        CHECK(fabsf(cmd.hfov_deg - 60.0f) < 1e-5f);
    }
}

int main(void) {
    check_layouts();
    check_points();
    check_frames();
    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    return 0;
}
