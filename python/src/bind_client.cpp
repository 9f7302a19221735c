// Python face of the client: class TarselClient. Every method holds the interpreter lock
// for its whole duration; the blocking waits sleep in short slices and look for signals
// between them, so Ctrl+C still interrupts them.
#include <pybind11/pybind11.h>

#include <chrono>
#include <memory>
#include <thread>

#include "bind_client_calibration.h"
#include "bind_client_diagnostics.h"
#include "conventions.h"
#include "py_frame.h"
#include "py_method_signatures.h"
#include "registry.h"
#include "tarsel_client/client_handle.h"
#include "tarsel_config/config.h"
#include "tarsel_interface_contract/sdl_command.h"

namespace halcyn::pyface {
namespace {

// Sets how long wait_for_shutdown sleeps between checks, and so roughly how late it notices a stop
// or a signal.
constexpr auto kShutdownPollStep = std::chrono::milliseconds(100);

// The object behind each Python TarselClient: the native client plus the flag that its mutating
// methods borrow while they run.
struct PyClient {
    // Filled by the constructor binding before Python sees the object; the methods dereference it
    // without a null check, so it must stay set for the object's whole life.
    std::unique_ptr<client::ClientHandle> handle;
    // Methods that take a non-const PyClient hold a guard from this flag until they return. The
    // const getters and __repr__ take none.
    BorrowFlag borrow;
};

constexpr const char* kClientDoc = R"(Python client for receiving frames from a Tarsel LiDAR sensor.

Example::

    import halcyn_api

    config = halcyn_api.TarselConfig()
    config.set_bind_addr("0.0.0.0:5678")
    config.set_group_addr("239.255.48.84")
    config.set_interface_addr("192.168.1.100")

    client = halcyn_api.TarselClient(config)
    client.start()
    try:
        while client.is_running():
            frame = client.try_receive_frame()
            if frame is None:
                continue
            print(frame)
    finally:
        client.stop())";

// PyErr_CheckSignals runs pending Python signal handlers and returns non-zero when one raised,
// typically KeyboardInterrupt. error_already_set then picks up that pending exception, so it may
// only be constructed while one is set. Python runs handlers on its main thread only, so on other
// threads this call does nothing.
void raise_if_signalled() {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

void wait_for_heartbeat(PyClient& self) {
    auto guard = self.borrow.borrow();
    bool interrupted = false;
    // The callback is the wait's keep-going test: it returns false once a signal handler has
    // raised. It captures a local by reference and must not be used after this function returns.
    auto seen = self.handle->wait_for_heartbeat([&] {
        interrupted = PyErr_CheckSignals() != 0;
        return !interrupted;
    });
    // Tested before the result, so that an interrupted wait surfaces as the handler's own
    // exception and not as a RuntimeError about the heartbeat.
    if (interrupted) throw py::error_already_set();
    if (!seen) raise_runtime_error(seen.error().full());
}

void wait_for_shutdown(PyClient& self) {
    auto guard = self.borrow.borrow();
    // The condition is tested before the first sleep, so a client that is not running returns at
    // once.
    while (self.handle->is_running()) {
        std::this_thread::sleep_for(kShutdownPollStep);
        // Comes after the sleep and before is_running() is tested again, so a signal that arrived
        // during the sleep raises its Python exception instead of ending the loop quietly.
        raise_if_signalled();
    }
}

// The head up to the \"--\" line follows CPython's text signature convention. Keep its parameter
// names in step with the py::arg names given at the binding.
constexpr const char* kSendSdlDoc =
    "send_sdl($self, cmd)\n--\n\n"
    "Send an SDL command to the sensor FPGA without blocking.\n\nThis is the non-blocking path; "
    "drive poll_sdl() to confirm. For commands\nwhere blocking is acceptable, prefer "
    "send_sdl_blocking().\n\nA PointCloud request is applied transparently as a two-step "
    "transition\n(settings applied in Idle, then PointCloud resumed), advanced by "
    "poll_sdl().\n\nReturns:\n    SdlStatus.Pending — command accepted, awaiting heartbeat "
    "confirmation.\n    SdlStatus.SendFailed — passed validation but the UDP send "
    "failed.\n    SdlStatus.PreviousCommandPending — a command is already in flight.\n    "
    "Any other SdlStatus — rejected before sending (e.g. SdlStatus.InvalidParameter).";

constexpr const char* kPollSdlDoc =
    "poll_sdl($self)\n--\n\n"
    "Poll for SDL command confirmation after send_sdl().\n\nThis belongs with the lower-level "
    "non-blocking send_sdl() path. For\nnormal SDL commands, prefer "
    "send_sdl_blocking().\n\nReturns:\n    SdlStatus.Idle — no command is currently in "
    "flight.\n    SdlStatus.Pending — still waiting for heartbeat confirmation.\n    Any "
    "other SdlStatus — resolved status once the heartbeat confirms or the command times "
    "out.";

constexpr const char* kSendSdlBlockingDoc =
    "send_sdl_blocking($self, cmd)\n--\n\n"
    "Send an SDL command and block until it is confirmed or times out.\n\nUse this for normal "
    "SDL commands: it sends the command, applies the\nrequested settings, and waits for the "
    "sensor to confirm. A PointCloud\nrequest is applied transparently as a two-step (settings "
    "in Idle, then\nPointCloud); the timeout from TarselConfig.sdl.timeout_sec is enforced "
    "per\ncommand, so a PointCloud request can take up to roughly twice that "
    "long.\n\nArgs:\n    cmd: SdlCommand to send.\n\nReturns:\n    SdlStatus.Applied on "
    "success, or a failure status.";

// Uses the same interrupt scheme as wait_for_heartbeat, but reports failures through the returned
// SdlStatus instead of raising. Since the timeout counts per command, a timeout of 2 s lets a
// PointCloud request, which takes two commands, last about 4 s.
types::SdlStatus send_sdl_blocking(PyClient& self, const contract::SdlCommand& cmd) {
    auto guard = self.borrow.borrow();
    bool interrupted = false;
    auto status = self.handle->send_sdl_blocking(cmd, [&] {
        interrupted = PyErr_CheckSignals() != 0;
        return !interrupted;
    });
    // Must stay ahead of the dereference below: after an interrupt the pending Python exception is
    // the outcome, not a status.
    if (interrupted) throw py::error_already_set();
    return *status;
}

void register_tarsel_client(py::module_& m) {
    py::class_<PyClient> cls(m, "TarselClient", kClientDoc);
    cls.def(py::init([](const config::TarselConfig& config) {
                auto handle = client::ClientHandle::create(config);
                // raise_os_error has to leave by exception, because the next statement moves the
                // client out of the result without another check.
                if (!handle)
                    raise_os_error("Failed to create TarselClient: " + handle.error().text());
                return std::make_unique<PyClient>(PyClient{std::move(*handle), {}});
            }),
            py::arg("config"),
            "__init__($self, config)\n--\n\n"
            "Create a TarselClient from a TarselConfig. Does not start receiving — call "
            "start().");
    cls.def(
        "start",
        [](PyClient& self) {
            auto guard = self.borrow.borrow();
            // The result lives only inside this if statement; success returns None to Python, and
            // failure becomes an OSError, which Python also knows as IOError.
            if (auto started = self.handle->start(); !started)
                raise_os_error("Failed to start TarselClient: " + started.error().text());
        },
        "start($self)\n--\n\n"
        "Start receiving and processing the sensor's stream.\n\n"
        "Raises:\n    IOError: If the client is already running or its socket cannot be "
        "bound;\n        a failed start leaves the client stopped.");
    cls.def(
        "stop",
        [](PyClient& self) {
            auto guard = self.borrow.borrow();
            self.handle->stop();
        },
        "stop($self)\n--\n\n"
        "Stop receiving and processing data. Safe to call multiple times.\n"
        "The client can be restarted by calling start() again.");
    cls.def(
        "try_receive_frame",
        [](PyClient& self) -> py::object {
            // Receiving takes the borrow like start and stop do, since it removes a frame from the
            // client.
            auto guard = self.borrow.borrow();
            auto frame = self.handle->try_receive_frame();
            if (!frame) return py::none();
            // Moves the frame into its Python wrapper, so the new object holds it independently of
            // later calls. The explicit py::object return type is needed because the two return
            // statements have different types.
            return py::cast(PyHalcynFrame(std::move(*frame)));
        },
        "try_receive_frame($self)\n--\n\n"
        "The next frame (HalcynFrame), or None when none is waiting. Never waits.\n\n"
        "Up to 4 frames are kept for the caller; when it falls behind, the newest frames\n"
        "are dropped (and counted).");
    // Returns the state by value, so the Python object is a copy that later heartbeats do not
    // change; call again for newer data.
    cls.def(
        "sensor_state", [](const PyClient& self) { return self.handle->sensor_state(); },
        "sensor_state($self)\n--\n\n"
        "The sensor state (SensorState) decoded from the most recent heartbeat; a snapshot.");
    cls.def(
        "time_sync_state", [](const PyClient& self) { return self.handle->time_sync_state(); },
        "time_sync_state($self)\n--\n\n"
        "The host-to-sensor clock synchronization state (TimeSyncState); a snapshot.\n"
        "Reads `Unsynced` until the time-sync task records its first measurement.");
    cls.def(
        "is_running", [](const PyClient& self) { return self.handle->is_running(); },
        "is_running($self)\n--\n\n"
        "True while the client is started, not stopped, and the process has not been\n"
        "asked to end (Ctrl+C, SIGTERM, SIGHUP).");
    cls.def("wait_for_shutdown", wait_for_shutdown,
            "wait_for_shutdown($self)\n--\n\n"
            "Block until is_running() turns false: stop() was called from another thread, or\n"
            "the operating system asked the process to end. Checks every 100 ms.");
    cls.def("wait_for_heartbeat", wait_for_heartbeat,
            "wait_for_heartbeat($self)\n--\n\n"
            "Block until a heartbeat from the sensor has been seen, for at most 10 s.\n\n"
            "Raises:\n    RuntimeError: If no heartbeat arrives within 10 s.");
    cls.def(
        "__repr__",
        [](const PyClient& self) {
            const auto& config = self.handle->core().config();
            // Whatever transport is not Multicast prints as Unicast, so a further enumerator would
            // need its own branch here.
            return fmt::format("TarselClient(is_running={}, stream_transport={}, bind_addr=\"{}\")",
                               text(self.handle->is_running()),
                               config.stream_transport == config::StreamTransport::Multicast
                                   ? "Multicast"
                                   : "Unicast",
                               config.receiver.multicast.bind_addr);
        },
        "__repr__($self)\n--\n\n");
    cls.def(
        "send_sdl",
        [](PyClient& self, const contract::SdlCommand& cmd) {
            auto guard = self.borrow.borrow();
            // Passes the status back unchanged and turns none into an exception, so Python callers
            // must look at it to notice a rejected command.
            return self.handle->send_sdl(cmd);
        },
        py::arg("cmd"), kSendSdlDoc);
    cls.def(
        "poll_sdl",
        [](PyClient& self) {
            auto guard = self.borrow.borrow();
            // Driven by the caller: after send_sdl() it has to be called repeatedly, as it also
            // advances the second step of a PointCloud request.
            return self.handle->poll_sdl();
        },
        kPollSdlDoc);
    cls.def("send_sdl_blocking", send_sdl_blocking, py::arg("cmd"), kSendSdlBlockingDoc);
    bind_client_calibration(cls);
    bind_client_diagnostics(cls);
    // Stays last so that it receives a class that already holds the methods defined above and
    // those added by the two calls before it.
    expose_method_signatures(cls);
}

}  // namespace

// register_tarsel_client sits in the unnamed namespace and cannot be named from another source
// file, so its registration has to stay in this one.
HALCYN_PY_REGISTER(20, "TarselClient", register_tarsel_client);

}  // namespace halcyn::pyface
