#ifndef HALCYN_CLIENT_H
#define HALCYN_CLIENT_H
/* The client: create it from a configuration, start it, poll it for frames, stop it and
 * free it. The client copies its configuration; every call on one client handle must come
 * from one thread at a time. Background threads never call back into the caller. */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "halcyn/config.h"
#include "halcyn/export.h"
#include "halcyn/records.h"

HALCYN_EXTERN_C_BEGIN

typedef struct TarselClient TarselClient;

/* SdlStatus values returned by the SDL functions. */
enum {
    HALCYN_SDL_STATUS_UNKNOWN = 0,
    HALCYN_SDL_STATUS_IDLE = 1,
    HALCYN_SDL_STATUS_PENDING = 2,
    HALCYN_SDL_STATUS_APPLIED = 3,
    HALCYN_SDL_STATUS_BAD_FOV_CENTER_COMBO = 4,
    HALCYN_SDL_STATUS_INVALID_PARAMETER = 5,
    HALCYN_SDL_STATUS_INVALID_STATE_TRANSITION = 6,
    HALCYN_SDL_STATUS_MISSING_CALIBRATION = 7,
    HALCYN_SDL_STATUS_UNABLE_TO_CALIBRATE = 8,
    HALCYN_SDL_STATUS_PARSE_ERROR = 9,
    HALCYN_SDL_STATUS_APPLICATION_ERROR = 10,
    HALCYN_SDL_STATUS_FOV_FPS_ERROR = 11,
    HALCYN_SDL_STATUS_COMMAND_BUILD_FAILED = 12,
    HALCYN_SDL_STATUS_PREVIOUS_COMMAND_PENDING = 13,
    HALCYN_SDL_STATUS_SEND_FAILED = 14,
    HALCYN_SDL_STATUS_TIMEOUT = 15,
    HALCYN_SDL_STATUS_MAX_RETRIES_EXCEEDED = 16,
    HALCYN_SDL_STATUS_STREAM_RESET = 17,
    HALCYN_SDL_STATUS_MESSAGE_READY_FOR_MCU = 18,
    HALCYN_SDL_STATUS_VALID_MESSAGE_PARSED = 19,
    HALCYN_SDL_STATUS_OBSERVER_ONLY = 20
};

/* A new, stopped client with a copy of `config`, or NULL: a null configuration logs
 * "tarsel_client_new: null config"; an invalid configuration or a runtime that cannot be
 * built logs "tarsel_client_new: {error}". */
HALCYN_API TarselClient* tarsel_client_new(const TarselConfig* config);
/* Stops the client and releases it, with everything it owns. NULL is ignored. */
HALCYN_API void tarsel_client_free(TarselClient* client);

/* Starts receiving and processing. False for a null handle, or (logged as
 * "tarsel_client_start: {error}") when the client is already running or its socket cannot
 * be bound; a failed start leaves the client stopped. */
HALCYN_API bool tarsel_client_start(TarselClient* client);
/* Stops the client; it can be started again. Safe to call any number of times. */
HALCYN_API void tarsel_client_stop(TarselClient* client);
/* True while started, not stopped, and the process has not been asked to end (Ctrl+C,
 * SIGTERM, SIGHUP, SIGQUIT clear it). */
HALCYN_API bool tarsel_client_is_running(const TarselClient* client);

/* True when a new frame arrived: it becomes the current frame, read with the two functions
 * below. False when none is waiting; the current frame then stays as it was. */
HALCYN_API bool tarsel_client_try_receive_frame(TarselClient* client);
/* The current frame's meta record; the default meta record when there is none. */
HALCYN_API HalcynFrameMeta tarsel_client_frame_meta(const TarselClient* client);
/* Copies min(capacity, point count) points of the current frame into `points`; returns
 * that number, or -1 for a null handle, no current frame, or a null array with a non-zero
 * capacity. */
HALCYN_API int64_t tarsel_client_frame_points(const TarselClient* client, HalcynPoint* points,
                                              size_t capacity);

/* Writes the sensor state decoded from the latest heartbeat. False when a pointer is
 * null. */
HALCYN_API bool tarsel_client_get_sensor_state(const TarselClient* client,
                                               HalcynSensorState* state);
/* Writes a copy of the host-to-sensor time-sync state. False when a pointer is null. */
HALCYN_API bool tarsel_client_get_time_sync_state(const TarselClient* client,
                                                  HalcynTimeSyncState* state);
/* Blocks until a heartbeat has been seen, for at most 10 s (logged on time-out). */
HALCYN_API bool tarsel_client_wait_for_heartbeat(TarselClient* client);

/* SDL commands. Results are SdlStatus values (HALCYN_SDL_STATUS_* above). A PointCloud
 * request is applied in two steps (the settings in Idle, then PointCloud), advanced by
 * polling. Null handle or command: SendFailed; req_state above 15: InvalidParameter;
 * req_state outside 4..8: InvalidStateTransition; values the command builder rejects:
 * CommandBuildFailed. ramp_length is ignored on input (every command uses 16.384 us). */
HALCYN_API uint8_t tarsel_client_send_sdl(TarselClient* client, const HalcynSdlCommand* command);
/* Pending while a calibration runs, Idle when nothing is in flight (or the client is not
 * started), otherwise the judgement of the latest heartbeat. Null handle: SendFailed. */
HALCYN_API uint8_t tarsel_client_poll_sdl(TarselClient* client);
/* Sends and polls every 10 ms until the command is no longer pending; the final status. */
HALCYN_API uint8_t tarsel_client_send_sdl_blocking(TarselClient* client,
                                                   const HalcynSdlCommand* command);

/* Background-noise calibration; each blocks until done. ensure_idle_for_calibration brings
 * the sensor to Idle with the calibration scan settings. apply_default_background_noise
 * writes the whitening weights the library carries for the sensor's box;
 * refine_background_noise writes them and then refines them against the captured
 * background, up to `iterations` times (0: the default of 5). Both need a started primary
 * client of a Tarsel 30 in Idle. Null handle: false; a failure is logged, false. */
HALCYN_API bool tarsel_client_ensure_idle_for_calibration(TarselClient* client);
HALCYN_API bool tarsel_client_apply_default_background_noise(TarselClient* client);
HALCYN_API bool tarsel_client_refine_background_noise(TarselClient* client, uint32_t iterations);

/* Diagnostic capture of the raw peak stream and heartbeats into a sidecar .hlcn file at
 * `path` while frames keep flowing; the client must be started with diagnostic_mode on.
 * The file starts at a frame-start heartbeat; stop ends it at the next frame boundary and
 * returns at once. start: null handle or a null or non-UTF-8 path: false (not logged); a
 * refusal or file error is logged, false. capture_error: the length of the error text of a
 * capture that has ended badly, copied into `buffer` (truncated, NUL-terminated); 0 while it
 * runs, when it ended well, or without a capture. */
HALCYN_API bool tarsel_client_start_diagnostic_capture(TarselClient* client, const char* path,
                                                       bool overwrite);
HALCYN_API void tarsel_client_stop_diagnostic_capture(TarselClient* client);
HALCYN_API bool tarsel_client_is_diagnostic_capturing(const TarselClient* client);
HALCYN_API size_t tarsel_client_diagnostic_capture_error(const TarselClient* client, char* buffer,
                                                         size_t capacity);

HALCYN_EXTERN_C_END

#endif
