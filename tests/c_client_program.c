/* The client as a plain C11 program sees it through libhalcyn.so, against the project's
 * sensor simulator (its path is the first argument) over loopback UDP. Exits non-zero on
 * the first failed check. */
#define _POSIX_C_SOURCE 200809L
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "halcyn.h"

extern char** environ;

static int failures = 0;

/* Counts a failure and continues instead of leaving, so a step that cannot run without the one
   before needs its own guard, as the null client below has. */
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

/* Passed to the simulator and used again for the expected indexes: the frame counter starts at
   7000, so the third frame received must have index 7002. */
enum { kFirstCounter = 7000, kFrames = 6 };

/* Uses the monotonic clock, so a change of the wall clock cannot stretch or cut the receive
   deadline. */
static double now_s(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void sleep_ms(long ms) {
    /* Split because tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000 ns. */
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
}

/* Binds to port 0 so that the kernel picks a free port, and reads the choice back with
   getsockname. The socket is closed again because the client has to bind that port itself. */
static int free_udp_port(void) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in addr;
    socklen_t len = sizeof addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (struct sockaddr*)&addr, sizeof addr);
    getsockname(fd, (struct sockaddr*)&addr, &len);
    close(fd);
    return ntohs(addr.sin_port);
}

static pid_t run_simulator(const char* path, int port) {
    char target[32], first[16], frames[16];
    snprintf(target, sizeof target, "127.0.0.1:%d", port);
    snprintf(first, sizeof first, "%d", kFirstCounter);
    snprintf(frames, sizeof frames, "%d", kFrames);
    /* argv wants non-const strings, hence the cast on path; the list has to end in NULL. The
       caller must wait for the returned process, and -1 means that none was started. */
    char* argv[] = {(char*)path, "--target", target, "--frames", frames, "--rate", "1",
                    "--first-frame-counter", first, NULL};
    pid_t pid = -1;
    if (posix_spawn(&pid, path, NULL, NULL, argv, environ) != 0) return -1;
    return pid;
}

/* Each call must take a null handle without crashing and answer with its own failure value: false,
   null, -1 or an empty record. The two void calls simply have to return. */
static void check_null_handles(void) {
    HalcynSensorState state;
    HalcynTimeSyncState sync;
    HalcynPoint point;
    tarsel_client_free(NULL);
    tarsel_client_stop(NULL);
    CHECK(tarsel_client_new(NULL) == NULL);
    CHECK(!tarsel_client_start(NULL));
    CHECK(!tarsel_client_is_running(NULL));
    CHECK(!tarsel_client_try_receive_frame(NULL));
    CHECK(tarsel_client_frame_points(NULL, &point, 1) == -1);
    CHECK(!tarsel_client_get_sensor_state(NULL, &state));
    CHECK(!tarsel_client_get_time_sync_state(NULL, &sync));
    CHECK(!tarsel_client_wait_for_heartbeat(NULL));
    CHECK(tarsel_client_frame_meta(NULL).num_points == 0);
}

static void check_live_frames(const char* simulator) {
    const int port = free_udp_port();
    char bind_addr[32];
    snprintf(bind_addr, sizeof bind_addr, "127.0.0.1:%d", port);
    TarselConfig* config = tarsel_config_new();
    tarsel_config_set_bind_addr(config, bind_addr);
    /* Room for half a second of stream: a loaded machine must not drop batches here. */
    tarsel_config_set_receiver_channel_capacity(config, 1000);
    /* The configuration must be complete before this call, since later changes would not reach the
       client's copy. */
    TarselClient* client = tarsel_client_new(config);
    tarsel_config_free(config); /* the client keeps its own copy */
    CHECK(client != NULL);
    if (client == NULL) return;

    HalcynPoint points[10];
    /* Without a current frame, points give -1 and the meta is all zero, so a caller can tell this
       from a frame that has no points. */
    CHECK(tarsel_client_frame_points(client, points, 10) == -1); /* no current frame */
    HalcynFrameMeta meta = tarsel_client_frame_meta(client);
    CHECK(meta.num_points == 0 && meta.frame_index == 0 && meta.state_kind == 0);
    HalcynSensorState state;
    CHECK(tarsel_client_get_sensor_state(client, &state));
    CHECK(state.counters.total_frame_count == 0);
    HalcynTimeSyncState sync;
    /* Filled with ones first, so the zeros checked below prove that the call wrote the record. */
    memset(&sync, 0xff, sizeof sync);
    CHECK(tarsel_client_get_time_sync_state(client, &sync));
    CHECK(sync.valid == 0 && sync.sample_count == 0);

    CHECK(tarsel_client_start(client));
    CHECK(tarsel_client_is_running(client));
    CHECK(!tarsel_client_start(client)); /* already running */
    /* This has to come before the simulator starts. Otherwise the first frames could pass unseen,
       and the loop expects the very first index, 7000. */
    CHECK(!tarsel_client_try_receive_frame(client)); /* subscribes */

    const pid_t sim = run_simulator(simulator, port);
    CHECK(sim > 0);
    int received = 0;
    uint32_t last_index = 0;
    const double limit = now_s() + 30.0;
    /* Stops at five frames, one fewer than the simulator is told to send; anything later is taken
       by the drain loop further down. The deadline ends the loop when frames stay away, and the
       count check after it then fails. */
    while (received < kFrames - 1 && now_s() < limit) {
        if (!tarsel_client_try_receive_frame(client)) {
            sleep_ms(1);
            continue;
        }
        meta = tarsel_client_frame_meta(client);
        CHECK(meta.frame_index == (uint32_t)(kFirstCounter + received));
        CHECK(meta.state_kind == 1);
        HalcynSensorState frame_state = halcyn_frame_sensor_state(&meta);
        CHECK(frame_state.counters.total_frame_count == meta.frame_index);
        CHECK(halcyn_frame_host_state(&meta).state_age_frames == 0);
        CHECK(meta.num_points > 3);
        /* The meta reports more than three points, so the result is capped by the room the caller
           offers. */
        CHECK(tarsel_client_frame_points(client, points, 3) == 3);
        /* A null buffer is fine with a capacity of 0 and an error with any room claimed. */
        CHECK(tarsel_client_frame_points(client, NULL, 0) == 0);
        CHECK(tarsel_client_frame_points(client, NULL, 5) == -1);
        last_index = meta.frame_index;
        ++received;
    }
    CHECK(received == kFrames - 1);
    /* Guarded because waitpid with -1 would wait for any child. Once the simulator has exited no
       new frames are sent, so the drain loop after it comes to an end. */
    if (sim > 0) {
        int status = 0;
        waitpid(sim, &status, 0);
        CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    /* No new frame: the current one stays readable. */
    while (tarsel_client_try_receive_frame(client)) last_index = tarsel_client_frame_meta(client).frame_index;
    CHECK(!tarsel_client_try_receive_frame(client));
    CHECK(tarsel_client_frame_meta(client).frame_index == last_index);
    CHECK(tarsel_client_frame_points(client, points, 1) == 1);

    CHECK(tarsel_client_wait_for_heartbeat(client));
    CHECK(tarsel_client_get_sensor_state(client, &state));
    /* The count was 0 before the start, so a value of 7000 or more can only have come from the
       stream. */
    CHECK(state.counters.total_frame_count >= kFirstCounter);

    tarsel_client_stop(client);
    CHECK(!tarsel_client_is_running(client));
    /* Stopping a client that is already stopped must do nothing. */
    tarsel_client_stop(client);
    CHECK(tarsel_client_start(client)); /* a stopped client starts again */
    /* Frees the client while it is running again, without a stop before it. */
    tarsel_client_free(client);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s PATH-TO-halcyn-sim\n", argv[0]);
        /* Exit code 2 tells a wrong call from failed checks, which give 1. */
        return 2;
    }
    check_null_handles();
    check_live_frames(argv[1]);
    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    return 0;
}
