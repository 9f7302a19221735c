"""The client family of the C interface, reached through the extension module's shared object
exactly as a C caller would: null handles, the constructor's log lines, and the checks the SDL
functions make while converting the caller's command record."""
import ctypes
import os
import subprocess
import sys
import textwrap

import halcyn_api

LIB = ctypes.CDLL(halcyn_api.__file__)
HANDLE = ctypes.c_void_p


class SdlCommandRecord(ctypes.Structure):
    _fields_ = [("req_state", ctypes.c_uint8), ("hfov_deg", ctypes.c_float),
                ("hfov_center_deg", ctypes.c_float), ("frame_rate_fps", ctypes.c_float),
                ("ramp_bandwidth_ghz", ctypes.c_float), ("ramp_length", ctypes.c_uint8)]


def declare(name, restype, *argtypes):
    fn = getattr(LIB, name)
    fn.restype = restype
    fn.argtypes = list(argtypes)
    return fn


config_new = declare("tarsel_config_new", HANDLE)
config_free = declare("tarsel_config_free", None, HANDLE)
config_set_bind = declare("tarsel_config_set_bind_addr", None, HANDLE, ctypes.c_char_p)
client_new = declare("tarsel_client_new", HANDLE, HANDLE)
client_free = declare("tarsel_client_free", None, HANDLE)
send_sdl = declare("tarsel_client_send_sdl", ctypes.c_uint8, HANDLE,
                   ctypes.POINTER(SdlCommandRecord))
send_sdl_blocking = declare("tarsel_client_send_sdl_blocking", ctypes.c_uint8, HANDLE,
                            ctypes.POINTER(SdlCommandRecord))
poll_sdl = declare("tarsel_client_poll_sdl", ctypes.c_uint8, HANDLE)

SEND_FAILED, IDLE, INVALID_PARAMETER, INVALID_STATE_TRANSITION, COMMAND_BUILD_FAILED = 14, 1, 5, 6, 12


def command(**fields):
    values = dict(req_state=6, hfov_deg=45.0, hfov_center_deg=0.0, frame_rate_fps=10.0,
                  ramp_bandwidth_ghz=6.0, ramp_length=0)
    values.update(fields)
    return SdlCommandRecord(**values)


def new_client():
    config = config_new()
    config_set_bind(config, b"127.0.0.1:0")
    client = client_new(config)
    config_free(config)  # the client keeps a copy
    assert client
    return client


def test_sdl_functions_refuse_bad_records_before_anything_is_sent():
    client = new_client()
    try:
        for req_state, expected in [(0, INVALID_STATE_TRANSITION), (3, INVALID_STATE_TRANSITION),
                                    (9, INVALID_STATE_TRANSITION), (16, INVALID_PARAMETER),
                                    (255, INVALID_PARAMETER)]:
            record = command(req_state=req_state)
            assert send_sdl(client, ctypes.byref(record)) == expected
            assert send_sdl_blocking(client, ctypes.byref(record)) == expected
        record = command(hfov_deg=200.0)
        assert send_sdl(client, ctypes.byref(record)) == COMMAND_BUILD_FAILED
        # A valid command on a client that was never started cannot be sent.
        assert send_sdl(client, ctypes.byref(command())) == SEND_FAILED
        assert poll_sdl(client) == IDLE
    finally:
        client_free(client)


def test_sdl_functions_with_null_arguments_report_send_failed():
    client = new_client()
    try:
        assert send_sdl(None, ctypes.byref(command())) == SEND_FAILED
        assert send_sdl(client, None) == SEND_FAILED
        assert send_sdl_blocking(client, None) == SEND_FAILED
        assert poll_sdl(None) == SEND_FAILED
    finally:
        client_free(client)


LOG_SCRIPT = textwrap.dedent("""
    import ctypes, halcyn_api
    lib = ctypes.CDLL(halcyn_api.__file__)
    lib.tarsel_config_new.restype = ctypes.c_void_p
    lib.tarsel_client_new.restype = ctypes.c_void_p
    lib.tarsel_client_new.argtypes = [ctypes.c_void_p]
    lib.tarsel_config_set_batch_size.argtypes = [ctypes.c_void_p, ctypes.c_uint64]
    lib.tarsel_config_set_bind_addr.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    lib.tarsel_client_start.argtypes = [ctypes.c_void_p]
    lib.tarsel_client_free.argtypes = [ctypes.c_void_p]
    lib.halcyn_log_init_c()
    assert lib.tarsel_client_new(None) is None
    config = lib.tarsel_config_new()
    lib.tarsel_config_set_batch_size(config, 1)
    assert lib.tarsel_client_new(config) is None
    lib.tarsel_config_set_batch_size(config, 32)
    lib.tarsel_config_set_bind_addr(config, b"127.0.0.1:0")
    client = lib.tarsel_client_new(config)
    assert lib.tarsel_client_start(client)
    assert not lib.tarsel_client_start(client)
    lib.tarsel_client_free(client)
    print("done")
""")


def test_constructor_and_start_failures_are_logged_with_the_function_name():
    out = subprocess.run([sys.executable, "-c", LOG_SCRIPT], capture_output=True, text=True,
                         timeout=120, env=dict(os.environ, HALCYN_LOG="error",
                                               HALCYN_LOG_STYLE="never"))
    assert out.returncode == 0, out.stderr
    assert out.stdout == "done\n"
    messages = [line.split(": ", 1)[1] for line in out.stderr.splitlines()
                if "tarsel_client::cbind::client_cpp" in line]
    assert messages == [
        "tarsel_client_new: null config",
        "tarsel_client_new: batch_size must be at least 2 (to hold a heartbeat + its embedded "
        "peaks), got 1",
        "tarsel_client_start: Client is already running",
    ]
