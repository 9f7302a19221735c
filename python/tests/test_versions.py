import ctypes
import inspect
import subprocess
import sys

import pytest

import halcyn_api
from versions import API_VERSION, CONTRACT_VERSION


def test_versions():
    assert halcyn_api.api_version() == API_VERSION
    assert halcyn_api.interface_contract_version() == CONTRACT_VERSION


def test_docstring_signatures_are_introspectable():
    assert str(inspect.signature(halcyn_api.api_version)) == "()"
    assert halcyn_api.api_version.__doc__.startswith("Version of the halcyn-api library")


def test_c_version_functions_follow_the_copy_rule():
    lib = ctypes.CDLL(halcyn_api.__file__)
    for name, version in [("halcyn_api_version_string", API_VERSION),
                          ("halcyn_interface_contract_version_string", CONTRACT_VERSION)]:
        text = version.encode()
        fn = getattr(lib, name)
        fn.restype = ctypes.c_size_t
        fn.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
        assert fn(None, 0) == len(text)
        buf = ctypes.create_string_buffer(b"\xaa" * 16)
        assert fn(buf, 3) == len(text)
        assert buf.raw[:3] == text[:2] + b"\x00"
        assert buf.raw[3] == 0xAA
        assert fn(buf, 1) == len(text) and buf.raw[0] == 0
        assert fn(buf, 16) == len(text) and buf.value == text


def test_init_logging_twice_raises_in_a_fresh_process():
    code = (
        "import halcyn_api\n"
        "halcyn_api.init_halcyn_logging()\n"
        "try:\n"
        "    halcyn_api.init_halcyn_logging()\n"
        "except RuntimeError as e:\n"
        "    print('raised:', e)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert ("raised: Logging has already been initialized. Call init_logging() only once."
            in out.stdout)


def test_internal_error_type_is_not_an_exception():
    assert issubclass(halcyn_api.HalcynInternalError, BaseException)
    assert not issubclass(halcyn_api.HalcynInternalError, Exception)
