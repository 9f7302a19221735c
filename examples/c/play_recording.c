/* Plays a .hlcn recording back with the C playback functions and prints each frame's index,
 * point count and mean range.
 *
 *   play_recording RECORDING.hlcn
 *
 * Built through the CMake package: find_package(halcyn) and target halcyn::halcyn. */
#include <halcyn.h>
#include <stdio.h>
#include <stdlib.h>

/* Exits with 2 on a wrong argument count, with 1 if the file cannot be opened, reading fails or no
   frame was played, and with 0 otherwise. */
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s RECORDING.hlcn\n", argv[0]);
        return 2;
    }
    char version[32];
    halcyn_api_version_string(version, sizeof version);
    printf("libhalcyn %s\n", version);

    HalcynPlayback* playback = halcyn_playback_create(false);
    char error[512];
    if (!halcyn_playback_open_file(&playback, argv[1], error, sizeof error)) {
        fprintf(stderr, "cannot play %s: %s\n", argv[1], error);
        halcyn_playback_free(playback);
        return 1;
    }
    HalcynPoint* points = NULL;
    size_t capacity = 0;
    int frames = 0;
    int32_t read;
    /* Only 1 means a frame is ready. Any other value ends the loop, and a negative one is reported
       as a failure after cleanup. */
    while ((read = halcyn_playback_next_frame(&playback)) == 1) {
        HalcynFrameMeta meta;
        halcyn_playback_frame_meta(&meta, &playback);
        /* The buffer only grows: frames of 100, 80 and 120 points allocate at the first and third.
           The first realloc gets NULL and so acts as malloc. */
        if (meta.num_points > capacity) {
            capacity = meta.num_points;
            HalcynPoint* grown = realloc(points, capacity * sizeof *points);
            if (grown == NULL) break;
            points = grown;
        }
        const int64_t copied = halcyn_playback_frame_points(&playback, points, capacity);
        double sum = 0.0;
        /* With a zero or negative count this loop does not run, and the mean is printed as 0.00. */
        for (int64_t i = 0; i < copied; ++i) sum += points[i].range_m;
        printf("frame %u: %lld points, mean range %.2f m\n", meta.frame_index, (long long)copied,
               copied > 0 ? sum / (double)copied : 0.0);
        ++frames;
    }
    /* Freed before the result is examined, so both exits below release everything. */
    free(points);
    halcyn_playback_free(playback);
    if (read < 0) {
        fprintf(stderr, "reading %s failed after %d frames\n", argv[1], frames);
        return 1;
    }
    printf("%d frames\n", frames);
    return frames > 0 ? 0 : 1;
}
