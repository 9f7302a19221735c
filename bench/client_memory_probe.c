/* A C application with one live client, for measuring its memory: binds a client to a
 * free port on 127.0.0.1, prints "port N" once it is started (the cue for the sensor to
 * begin), polls frames every millisecond for the given number of seconds from the first
 * frame on, copying out each frame's meta record and points as an application would, then
 * prints one JSON line with its peak and current resident memory (VmHWM, VmRSS, in MiB)
 * and the frames it got.
 *
 * usage: client_memory_probe SECONDS */
#define _POSIX_C_SOURCE 200809L

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "halcyn.h"

/* How long the stream may take to deliver its first frame. */
static const double kFirstFrameLimit_s = 60.0;

static double now_s(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* A port on 127.0.0.1 that was free a moment ago; 0 when none could be had. */
static int free_port(void) {
    struct sockaddr_in address;
    socklen_t length = sizeof address;
    int port = 0;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return 0;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (struct sockaddr*)&address, sizeof address) == 0 &&
        getsockname(fd, (struct sockaddr*)&address, &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

/* A "VmXXX:  1234 kB" line of /proc/self/status, in kB; -1 when missing. */
static long status_kb(const char* key) {
    char line[256];
    long value = -1;
    size_t key_length = strlen(key);
    FILE* status = fopen("/proc/self/status", "r");
    if (!status) return -1;
    while (fgets(line, sizeof line, status)) {
        if (strncmp(line, key, key_length) == 0 && line[key_length] == ':') {
            value = strtol(line + key_length + 1, NULL, 10);
            break;
        }
    }
    fclose(status);
    return value;
}

int main(int argc, char** argv) {
    const struct timespec step = {0, 1000000};
    double seconds = argc > 1 ? atof(argv[1]) : 0.0;
    char address[32];
    int port = free_port();
    TarselConfig* config;
    TarselClient* client;
    HalcynPoint* points = NULL;
    size_t capacity = 0;
    unsigned long frames = 0;
    double end;

    if (seconds <= 0.0 || port == 0) {
        fprintf(stderr, "usage: client_memory_probe SECONDS\n");
        return 2;
    }
    snprintf(address, sizeof address, "127.0.0.1:%d", port);
    config = tarsel_config_new();
    tarsel_config_set_bind_addr(config, address);
    client = tarsel_client_new(config);
    tarsel_config_free(config);
    if (!client || !tarsel_client_start(client)) {
        fprintf(stderr, "client_memory_probe: the client did not start\n");
        tarsel_client_free(client);
        return 1;
    }
    tarsel_client_try_receive_frame(client); /* subscribes before the first frame */
    printf("port %d\n", port);
    fflush(stdout);

    /* The time runs from the first frame; a stream that never comes ends the wait. */
    for (end = now_s() + kFirstFrameLimit_s; now_s() < end;) {
        while (tarsel_client_try_receive_frame(client)) {
            if (frames == 0) end = now_s() + seconds;
            HalcynFrameMeta meta = tarsel_client_frame_meta(client);
            if (meta.num_points > capacity) {
                free(points);
                capacity = (size_t)meta.num_points;
                points = malloc(capacity * sizeof *points);
                if (!points) capacity = 0;
            }
            tarsel_client_frame_points(client, points, capacity);
            ++frames;
        }
        nanosleep(&step, NULL);
    }

    printf("{\"client_rss_mb\": %.3f, \"client_rss_end_mb\": %.3f, \"frames\": %lu}\n",
           (double)status_kb("VmHWM") / 1024.0, (double)status_kb("VmRSS") / 1024.0, frames);
    fflush(stdout);
    tarsel_client_stop(client);
    tarsel_client_free(client);
    free(points);
    return 0;
}
