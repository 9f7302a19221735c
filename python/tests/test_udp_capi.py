"""The raw UDP socket functions of the C interface, called through ctypes on loopback."""
import ctypes as C
import socket

import pytest

import halcyn_api

GROUP = "239.255.71.25"


class ReceiveResult(C.Structure):
    _fields_ = [("data", C.POINTER(C.c_uint8)), ("len", C.c_size_t), ("ok", C.c_uint8)]


H = C.c_void_p


@pytest.fixture(scope="module")
def lib():
    lib = C.CDLL(halcyn_api.__file__)
    sig = {
        "new_unicast_receiver_c": (H, [C.c_char_p]),
        "new_multicast_receiver_c": (H, [C.c_char_p, C.c_char_p, C.c_char_p]),
        "receive_c": (ReceiveResult, [H]),
        "free_buffer": (None, [C.POINTER(C.c_uint8), C.c_size_t]),
        "free_receiver": (None, [H]),
        "new_unicast_sender_c": (H, [C.c_char_p, C.c_char_p]),
        "new_multicast_sender_c": (H, [C.c_char_p, C.c_char_p, C.c_int]),
        "send_c": (C.c_uint8, [C.POINTER(H), C.c_char_p, C.c_size_t]),
        "free_sender": (None, [H]),
    }
    for name, (restype, argtypes) in sig.items():
        fn = getattr(lib, name)
        fn.restype = restype
        fn.argtypes = argtypes
    return lib


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def take(lib, result):
    assert result.ok == 1
    data = bytes(result.data[: result.len])
    lib.free_buffer(result.data, result.len)
    return data


def send(lib, sender, data):
    handle = H(sender)
    return lib.send_c(C.byref(handle), data, len(data))


def test_receive_result_layout():
    assert C.sizeof(ReceiveResult) == 24
    assert (ReceiveResult.data.offset, ReceiveResult.len.offset, ReceiveResult.ok.offset) == (0, 8, 16)


def test_unicast_receiver_gets_a_datagram_from_a_python_socket(lib):
    port = free_port()
    receiver = lib.new_unicast_receiver_c(f"127.0.0.1:{port}".encode())
    assert receiver
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as tx:
            tx.sendto(b"\x01\x02\x00\x03", ("127.0.0.1", port))
        assert take(lib, lib.receive_c(receiver)) == b"\x01\x02\x00\x03"
    finally:
        lib.free_receiver(receiver)


def test_unicast_sender_reaches_a_python_socket(lib):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as rx:
        rx.bind(("127.0.0.1", 0))
        rx.settimeout(10)
        target = f"127.0.0.1:{rx.getsockname()[1]}".encode()
        sender = lib.new_unicast_sender_c(b"127.0.0.1:0", target)
        assert sender
        try:
            assert send(lib, sender, b"hello sensor") == 1
            assert rx.recvfrom(100)[0] == b"hello sensor"
        finally:
            lib.free_sender(sender)


def test_multicast_round_trip_on_loopback(lib):
    port = free_port()
    receiver = lib.new_multicast_receiver_c(f"0.0.0.0:{port}".encode(), GROUP.encode(), b"127.0.0.1")
    assert receiver
    sender = lib.new_multicast_sender_c(b"127.0.0.1:0", f"{GROUP}:{port}".encode(), 0)
    assert sender
    try:
        assert send(lib, sender, bytes(range(147))) == 1
        assert take(lib, lib.receive_c(receiver)) == bytes(range(147))
    finally:
        lib.free_sender(sender)
        lib.free_receiver(receiver)


def test_zero_length_datagram(lib):
    port = free_port()
    receiver = lib.new_unicast_receiver_c(f"127.0.0.1:{port}".encode())
    sender = lib.new_unicast_sender_c(b"127.0.0.1:0", f"127.0.0.1:{port}".encode())
    assert receiver and sender
    try:
        assert send(lib, sender, b"") == 1
        result = lib.receive_c(receiver)
        assert (result.ok, result.len, bool(result.data)) == (1, 0, True)
        lib.free_buffer(result.data, 0)
    finally:
        lib.free_sender(sender)
        lib.free_receiver(receiver)


def test_send_to_a_closed_port_still_succeeds(lib):
    sender = lib.new_unicast_sender_c(b"127.0.0.1:0", f"127.0.0.1:{free_port()}".encode())
    assert sender
    try:
        assert [send(lib, sender, b"x") for _ in range(3)] == [1, 1, 1]
    finally:
        lib.free_sender(sender)


@pytest.mark.parametrize("text", [None, b"127.0.0.1:\xff", b"", b"127.0.0.1", b"127.0.0.1:70000"])
def test_bad_address_texts_give_null(lib, text):
    assert not lib.new_unicast_receiver_c(text)
    assert not lib.new_unicast_sender_c(text, b"127.0.0.1:5678")
    assert not lib.new_unicast_sender_c(b"127.0.0.1:0", text)
    assert not lib.new_multicast_receiver_c(text, GROUP.encode(), b"127.0.0.1")
    assert not lib.new_multicast_sender_c(text, f"{GROUP}:5678".encode(), 0)
    assert not lib.new_multicast_sender_c(b"127.0.0.1:0", text, 0)


def test_ipv6_group_gives_null(lib):
    assert not lib.new_multicast_receiver_c(b"0.0.0.0:0", b"ff02::1", b"127.0.0.1")
    assert not lib.new_multicast_sender_c(b"127.0.0.1:0", b"[ff02::1]:5678", 0)


def test_null_handles(lib):
    result = lib.receive_c(None)
    assert (result.ok, result.len, bool(result.data)) == (0, 0, False)
    empty = H(None)
    assert lib.send_c(C.byref(empty), b"x", 1) == 0
    assert lib.send_c(None, b"x", 1) == 0
    lib.free_receiver(None)
    lib.free_sender(None)
    lib.free_buffer(None, 8)
