"""Every exported C function against its documented result for null pointers, released
(null) handles behind a handle address, invalid UTF-8 strings and zero output capacities.

The signatures come from the public headers; ENTRY_POINTS holds, per function, the
documented result of each case its signature makes applicable. A function that the
library exports or a header declares but the table does not list fails the test, and so
does an applicable case the table leaves out."""

import ctypes as C
import pathlib
import re

import pytest

import halcyn_api

LIB = C.CDLL(halcyn_api.__file__)
HEADERS = pathlib.Path(__file__).resolve().parents[2] / "include" / "halcyn"

BAD_UTF8 = b"\xff\xfe\xc3("  # not UTF-8: must count as a missing string
ANY = object()  # documented only as "does not crash"


def skip(reason):
    return ("skip", reason)


# ---- signatures from the headers -----------------------------------------------------------

RECORD_SIZES = {"HalcynFrameMeta": 200, "HalcynHostState": 24, "HalcynSensorState": 256,
                "ReceiveResult": 24}
SCALARS = {"void": None, "bool": C.c_bool, "uint8_t": C.c_uint8, "int32_t": C.c_int32,
           "uint32_t": C.c_uint32, "int64_t": C.c_int64, "uint64_t": C.c_uint64,
           "size_t": C.c_size_t, "float": C.c_float, "double": C.c_double, "int": C.c_int}


def record_type(name):
    return type(name, (C.Structure,), {"_fields_": [("bytes", C.c_uint8 * RECORD_SIZES[name])]})


def ctype(text):
    text = " ".join(text.replace("*", " * ").split())
    if "*" in text:
        return C.c_char_p if text == "const char *" else C.c_void_p
    text = text.removeprefix("const ")
    return record_type(text) if text in RECORD_SIZES else SCALARS[text]


class Param:
    def __init__(self, text):
        text = " ".join(text.replace("*", " * ").split())
        self.type_text, self.name = text.rsplit(" ", 1)
        self.ctype = ctype(self.type_text)
        base = self.type_text.removeprefix("const ").split(" ")[0]
        stars = self.type_text.count("*")
        self.string_in = self.type_text == "const char *"
        self.handle_ref = stars == 2  # the address of the caller's handle variable
        self.handle = base if stars >= 1 and base in HANDLE_KINDS else None
        self.pointer = stars >= 1


HANDLE_KINDS = {"TarselConfig", "TarselClient", "HalcynRecorder", "HalcynPlayback",
                "UdpReceiver", "UdpSender"}


def declarations():
    text = "\n".join(p.read_text() for p in sorted(HEADERS.glob("*.h")))
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    found = {}
    for ret, name, params in re.findall(r"HALCYN_API\s+([^;(]*?)\s*\b(\w+)\s*\(([^)]*)\)\s*;",
                                        text):
        params = [p for p in (" ".join(x.split()) for x in params.split(",")) if p != "void"]
        found[name] = (ctype(ret), [Param(p) for p in params if p])
    return found


DECLS = declarations()


def exported_functions():
    """Function symbols the extension exports besides its Python entry point."""
    import subprocess

    out = subprocess.run(["nm", "-D", "--defined-only", halcyn_api.__file__],
                         capture_output=True, text=True, check=True).stdout
    return {line.split()[2] for line in out.splitlines()
            if line.split()[1] == "T" and not line.split()[2].startswith("PyInit_")}


EXPORTED = exported_functions()

# ---- the table ------------------------------------------------------------------------------
# Keys per function: "null" (every pointer and handle null, numbers 0), "released" (a handle
# address whose variable holds null, everything else valid), "bad_utf8" (each string
# argument in turn not UTF-8, everything else valid), "zero_capacity" (valid arguments and
# an output buffer given with capacity 0: the result, and the buffer stays untouched).

UNCHANGED = "config unchanged"  # a setter that must leave the configuration as it was
NO_HANDLE = None

CONFIG_SETTERS = [n for n in DECLS if n.startswith("tarsel_config_set_")]

ENTRY_POINTS = {
    # configuration
    "tarsel_config_new": {},
    "tarsel_config_from_json": {"null": NO_HANDLE, "bad_utf8": NO_HANDLE},
    "tarsel_config_free": {"null": None},
    "tarsel_config_debug_string": {"null": 0, "zero_capacity": "full length"},
    **{name: ({"null": None, "bad_utf8": UNCHANGED}
              if any(p.string_in for p in DECLS[name][1]) else {"null": None})
       for name in CONFIG_SETTERS},
    # client
    "tarsel_client_new": {"null": NO_HANDLE},
    "tarsel_client_free": {"null": None},
    "tarsel_client_start": {"null": False},
    "tarsel_client_stop": {"null": None},
    "tarsel_client_is_running": {"null": False},
    "tarsel_client_try_receive_frame": {"null": False},
    "tarsel_client_frame_meta": {"null": "default meta"},
    "tarsel_client_frame_points": {"null": -1, "zero_capacity": -1},  # no current frame
    "tarsel_client_get_sensor_state": {"null": False},
    "tarsel_client_get_time_sync_state": {"null": False},
    "tarsel_client_wait_for_heartbeat": {"null": False},
    "tarsel_client_send_sdl": {"null": 14},  # SendFailed
    "tarsel_client_poll_sdl": {"null": 14},
    "tarsel_client_send_sdl_blocking": {"null": 14},
    "sensor_state_to_sdl_command": {"null": 1},
    "tarsel_client_ensure_idle_for_calibration": {"null": False},
    "tarsel_client_apply_default_background_noise": {"null": False},
    "tarsel_client_refine_background_noise": {"null": False},
    "tarsel_client_start_diagnostic_capture": {"null": False, "bad_utf8": False},
    "tarsel_client_stop_diagnostic_capture": {"null": None},
    "tarsel_client_is_diagnostic_capturing": {"null": False},
    "tarsel_client_diagnostic_capture_error": {"null": 0, "zero_capacity": 0},  # no capture
    # frames and points
    "halcyn_points_xyz": {"null": False},
    "halcyn_points_set_xyz": {"null": False},
    "halcyn_frame_device_id": {"null": 0, "zero_capacity": "full length"},
    "halcyn_frame_host_state": {"null": "all zero"},
    "halcyn_frame_sensor_state": {"null": ANY},  # the default snapshot decoded
    "halcyn_frame_meta_with_sdl": {"null": False},
    "halcyn_stateless_frame_meta": {"null": False},
    "halcyn_synthetic_frame_meta": {"null": False},
    "halcyn_sensor_state_is_linearization_settling": {"null": False},
    # recorder
    "halcyn_recorder_create": {"null": NO_HANDLE, "bad_utf8": NO_HANDLE,
                               "zero_capacity": NO_HANDLE},  # error text not written
    "halcyn_recorder_record_frame": {"null": -2, "released": -2},
    "halcyn_recorder_finalize": {"null": -1},
    "halcyn_recorder_frames_recorded": {"null": 0xFFFFFFFF, "released": 0xFFFFFFFF},
    "halcyn_recorder_split_count": {"null": 0xFFFFFFFF, "released": 0xFFFFFFFF},
    "halcyn_recorder_current_file_path": {"null": 0, "released": 0,
                                          "zero_capacity": "full length"},
    # playback
    "halcyn_playback_create": {},
    "halcyn_playback_free": {"null": None},
    "halcyn_playback_open_file": {"null": False, "released": False, "bad_utf8": False,
                                  "zero_capacity": False},  # the error text is not written
    "halcyn_playback_next_frame": {"null": -2, "released": -2},
    "halcyn_playback_reset": {"null": False, "released": False},
    "halcyn_playback_frame_meta": {"null": None, "released": None},
    "halcyn_playback_frame_points": {"null": -1, "released": -1, "zero_capacity": 0},
    "halcyn_playback_current_frame_index": {"null": False, "released": False},
    "halcyn_playback_current_frame_timestamp": {"null": False, "released": False},
    "halcyn_playback_api_version": {"null": False, "released": False, "zero_capacity": False},
    "halcyn_playback_frame_count": {"null": -1, "released": -1},
    "halcyn_playback_seek": {"null": False, "released": False},
    "halcyn_playback_seek_time": {"null": False, "released": False},
    # versions and logging
    "halcyn_api_version_string": {"null": "full length", "zero_capacity": "full length"},
    "halcyn_interface_contract_version_string": {"null": "full length",
                                                 "zero_capacity": "full length"},
    "halcyn_log_init_c": {},
    # raw UDP
    "new_unicast_receiver_c": {"null": NO_HANDLE, "bad_utf8": NO_HANDLE},
    "new_multicast_receiver_c": {"null": NO_HANDLE, "bad_utf8": NO_HANDLE},
    "receive_c": {"null": "failed receive"},
    "free_buffer": {"null": None},
    "free_receiver": {"null": None},
    "new_unicast_sender_c": {"null": NO_HANDLE, "bad_utf8": NO_HANDLE},
    "new_multicast_sender_c": {"null": NO_HANDLE, "bad_utf8": NO_HANDLE},
    "send_c": {"null": 0, "released": 0},
    "free_sender": {"null": None},
}

# Full texts the "full length" expectations refer to, by function.
FULL_TEXT = {
    "halcyn_api_version_string": lambda ctx: halcyn_api.__version__
    if hasattr(halcyn_api, "__version__") else None,
}


def applicable_cases(name):
    _, params = DECLS[name]
    cases = []
    if any(p.pointer for p in params):
        cases.append("null")
    if any(p.handle_ref for p in params):
        cases.append("released")
    if any(p.string_in for p in params):
        cases.append("bad_utf8")
    if any(p.name in ("size", "error_buffer_size", "capacity") for p in params):
        cases.append("zero_capacity")
    return cases


# ---- valid arguments ------------------------------------------------------------------------


def declare(name):
    fn = getattr(LIB, name)
    restype, params = DECLS[name]
    fn.restype = restype
    fn.argtypes = [p.ctype for p in params]
    return fn


class Context:
    """One live handle of each kind, and valid values for every other kind of argument."""

    def __init__(self, tmp_path):
        self.tmp_path = tmp_path
        self.config = declare("tarsel_config_new")()
        self.client = declare("tarsel_client_new")(self.config)
        recording = tmp_path / "one.hlcn"
        err = C.create_string_buffer(256)
        self.recorder = declare("halcyn_recorder_create")(
            str(tmp_path / "live.hlcn").encode(), False, False, 0, 0, 0, 0, 0, 0, err, 256)
        assert self.recorder, err.value
        writer = declare("halcyn_recorder_create")(str(recording).encode(), False, False,
                                                   0, 0, 0, 0, 0, 0, err, 256)
        self.meta = (C.c_uint8 * 200)()
        assert declare("halcyn_stateless_frame_meta")(0, 1, 1_700_000_000, 0, 0, self.meta)
        ref = C.c_void_p(writer)
        assert declare("halcyn_recorder_record_frame")(C.byref(ref), self.meta, None) == 0
        assert declare("halcyn_recorder_finalize")(writer) == 1
        self.playback = declare("halcyn_playback_create")(True)
        ref = C.c_void_p(self.playback)
        assert declare("halcyn_playback_open_file")(C.byref(ref), str(recording).encode(),
                                                    err, 256), err.value
        assert declare("halcyn_playback_next_frame")(C.byref(ref)) == 1
        self.receiver = declare("new_unicast_receiver_c")(b"127.0.0.1:0")
        self.sender = declare("new_unicast_sender_c")(b"127.0.0.1:0", b"127.0.0.1:9")
        assert self.config and self.client and self.receiver and self.sender
        self.keep = []  # buffers alive until the call returns

    def close(self):
        declare("tarsel_client_free")(self.client)
        declare("tarsel_config_free")(self.config)
        declare("halcyn_recorder_finalize")(self.recorder)
        declare("halcyn_playback_free")(self.playback)
        declare("free_receiver")(self.receiver)
        declare("free_sender")(self.sender)

    def handle(self, kind):
        return {"TarselConfig": self.config, "TarselClient": self.client,
                "HalcynRecorder": self.recorder, "HalcynPlayback": self.playback,
                "UdpReceiver": self.receiver, "UdpSender": self.sender}[kind]

    def buffer(self, size=64, fill=0xAA):
        buf = (C.c_uint8 * size)(*([fill] * size))
        self.keep.append(buf)
        return buf

    def valid(self, param, case=None, function=""):
        if param.handle:
            h = self.handle(param.handle)
            if param.handle_ref:
                ref = C.c_void_p(h)
                self.keep.append(ref)
                return C.byref(ref)
            return h
        if param.string_in:
            if case == "zero_capacity" and param.name in ("path", "output_path"):
                return str(self.tmp_path / "missing" / "x.txt").encode()  # fails: error text
            if function.startswith("new_multicast_receiver") and param.name == "group_addr":
                return b"239.1.2.3"
            return {"path": str(self.tmp_path / "x.hlcn").encode(),
                    "output_path": str(self.tmp_path / "made.hlcn").encode(),
                    "target_addr": b"127.0.0.1:9", "group_addr": b"239.1.2.3:5000",
                    "interface_addr": b"0.0.0.0"}.get(param.name, b"127.0.0.1:0")
        if param.pointer:
            return self.buffer(4096, 0)
        if param.name in ("size", "error_buffer_size"):
            return 64
        return 0


def args_for(ctx, name, case, string_index=None):
    _, params = DECLS[name]
    args = []
    strings_seen = 0
    for i, p in enumerate(params):
        if case == "null":
            args.append(None if p.pointer else 0)
            continue
        value = ctx.valid(p, case, name)
        if case == "released" and p.handle_ref:
            ref = C.c_void_p(None)
            ctx.keep.append(ref)
            value = C.byref(ref)
        if case == "bad_utf8" and p.string_in:
            if strings_seen == string_index:
                value = BAD_UTF8
            strings_seen += 1
        if case == "zero_capacity" and p.name in ("size", "error_buffer_size", "capacity"):
            value = 0
        args.append(value)
    return args


def out_buffers(name, args):
    _, params = DECLS[name]
    return [a for p, a in zip(params, args)
            if p.pointer and not p.handle and not p.string_in and a is not None]


def debug_string(config):
    fn = declare("tarsel_config_debug_string")
    size = fn(config, None, 0)
    buf = C.create_string_buffer(size + 1)
    fn(config, buf, size + 1)
    return buf.value


def full_length(ctx, name):
    """The length of the text a string-out function holds in `ctx`."""
    fn = declare(name)
    _, params = DECLS[name]
    args = []
    for p in params:
        if p.name in ("size",):
            args.append(4096)
        else:
            args.append(ctx.valid(p))
    fn(*args)
    buf = [a for p, a in zip(params, args) if p.name == "buffer"][0]
    return bytes(buf).index(b"\0")


def check(ctx, name, case, expected, result, args):
    if expected is ANY:
        return
    if expected == "full length":
        assert result == full_length(ctx, name) and result > 0
    elif expected == "default meta":
        default = (C.c_uint8 * 200)()
        empty = C.c_void_p(declare("halcyn_playback_create")(True))
        declare("halcyn_playback_frame_meta")(default, C.byref(empty))
        declare("halcyn_playback_free")(empty)
        assert bytes(result.bytes) == bytes(default)
    elif expected == "all zero":
        assert not any(result.bytes)
    elif expected == "failed receive":
        assert bytes(result.bytes)[:17] == bytes(17)  # data NULL, len 0, ok 0 (then padding)
    elif expected is NO_HANDLE or expected is None:
        assert result is None or result == 0, f"{name} [{case}] gave {result!r}"
    else:
        assert result == expected, f"{name} [{case}] gave {result!r}, documented {expected!r}"


# ---- the tests ------------------------------------------------------------------------------


def test_every_exported_and_declared_function_is_in_the_table():
    missing = sorted((EXPORTED | set(DECLS)) - set(ENTRY_POINTS))
    assert not missing, f"not in the entry-point table: {missing}"
    undeclared = sorted(EXPORTED - set(DECLS))
    assert not undeclared, f"exported without a header declaration: {undeclared}"


def test_every_applicable_case_has_a_documented_result():
    incomplete = {name: sorted(set(applicable_cases(name)) - set(ENTRY_POINTS[name]))
                  for name in DECLS if name in ENTRY_POINTS}
    assert not {n: c for n, c in incomplete.items() if c}


CASES = [(name, case) for name in sorted(DECLS) if name in ENTRY_POINTS
         for case in applicable_cases(name) if case in ENTRY_POINTS[name]]


@pytest.mark.parametrize("name,case", CASES, ids=[f"{n}-{c}" for n, c in CASES])
def test_documented_result(tmp_path, name, case):
    if name not in EXPORTED:
        pytest.skip(f"{name} is declared but not built into this library yet")
    expected = ENTRY_POINTS[name][case]
    if isinstance(expected, tuple) and expected[0] == "skip":
        pytest.skip(expected[1])
    fn = declare(name)
    ctx = Context(tmp_path)
    try:
        _, params = DECLS[name]
        string_count = sum(p.string_in for p in params)
        rounds = range(string_count) if case == "bad_utf8" else [None]
        for string_index in rounds:
            args = args_for(ctx, name, case, string_index)
            before_config = debug_string(ctx.config)
            before = [bytes(b) for b in out_buffers(name, args) if isinstance(b, C.Array)]
            result = fn(*args)
            if expected == UNCHANGED:
                assert debug_string(ctx.config) == before_config
                continue
            check(ctx, name, case, expected, result, args)
            if case == "zero_capacity":
                after = [bytes(b) for b in out_buffers(name, args) if isinstance(b, C.Array)]
                assert after == before, "a zero-capacity buffer was written"
            if expected is NO_HANDLE and result:
                pytest.fail(f"{name} [{case}] returned a handle")
    finally:
        ctx.close()
