/* Records a few frames of points made up here (a ring of points around the sensor) into a
 * .hlcn file with the C recorder.
 *
 *   record_frames OUTPUT.hlcn
 *
 * Built through pkg-config:  cc record_frames.c $(pkg-config --cflags --libs halcyn) */
#include <halcyn.h>
#include <stdio.h>
#include <string.h>

enum { kFrames = 5, kPoints = 360 };

static void ring(HalcynPoint* points, float range_m) {
    memset(points, 0, sizeof(HalcynPoint) * kPoints);
    for (int i = 0; i < kPoints; ++i) {
        points[i].range_m = range_m;
        points[i].azimuth_rad = (float)(i - kPoints / 2) * 3.14159265f / 180.0f;
        points[i].azimuth_idx = (uint16_t)i;
        points[i].drop_reason = 1; /* a valid point */
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT.hlcn\n", argv[0]);
        return 2;
    }
    char error[512];
    /* No timestamp in the name, overwrite, no splits or limits. */
    HalcynRecorder* recorder =
        halcyn_recorder_create(argv[1], false, true, 0, 0, 0, 0, 0, 0, error, sizeof error);
    if (recorder == NULL) {
        fprintf(stderr, "cannot record: %s\n", error);
        return 1;
    }
    static HalcynPoint points[kPoints];
    for (uint32_t n = 0; n < kFrames; ++n) {
        HalcynFrameMeta meta;
        /* 254: the software simulator's product id; frames 100 ms apart. */
        if (!halcyn_synthetic_frame_meta(254, 1700000000, n * 100000000u, n, &meta)) return 1;
        ring(points, 5.0f + (float)n);
        meta.num_points = kPoints;
        if (halcyn_recorder_record_frame(&recorder, &meta, points) < 0) {
            fprintf(stderr, "frame %u was not recorded\n", n);
            halcyn_recorder_finalize(recorder);
            return 1;
        }
    }
    printf("recorded %u frames to %s\n", halcyn_recorder_frames_recorded(&recorder), argv[1]);
    return halcyn_recorder_finalize(recorder) == 1 ? 0 : 1;
}
