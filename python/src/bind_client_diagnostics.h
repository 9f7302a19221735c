#pragma once
// The diagnostic-capture methods of TarselClient: start a capture of the raw peak stream
// into a sidecar .hlcn file, ask it to stop, and poll how it went.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "conventions.h"
#include "tarsel_client/client_handle.h"

namespace halcyn::pyface {

void start_diagnostic_capture(client::ClientHandle& handle, const py::object& path,
                              const py::object& overwrite, const py::object& frame_align);

extern const char* const kStartDiagnosticCaptureDoc;
extern const char* const kStopDiagnosticCaptureDoc;
extern const char* const kIsDiagnosticCapturingDoc;
extern const char* const kDiagnosticCaptureErrorDoc;

// Adds the four methods to the client class `cls`, whose objects hold the client handle as
// `handle` and guard it with `borrow`.
template <class Client>
void bind_client_diagnostics(py::class_<Client>& cls) {
    cls.def(
        "start_diagnostic_capture",
        [](Client& self, const py::object& path, const py::object& overwrite,
           const py::object& frame_align) {
            auto guard = self.borrow.borrow();
            start_diagnostic_capture(*self.handle, path, overwrite, frame_align);
        },
        py::arg("path"), py::arg("overwrite") = py::none(), py::arg("frame_align") = py::none(),
        kStartDiagnosticCaptureDoc);
    cls.def(
        "stop_diagnostic_capture",
        [](Client& self) {
            auto guard = self.borrow.borrow();
            self.handle->stop_diagnostic_capture();
        },
        kStopDiagnosticCaptureDoc);
    cls.def(
        "is_diagnostic_capturing",
        [](const Client& self) { return self.handle->is_diagnostic_capturing(); },
        kIsDiagnosticCapturingDoc);
    cls.def(
        "diagnostic_capture_error",
        [](const Client& self) -> py::object {
            auto error = self.handle->diagnostic_capture_error();
            if (!error) return py::none();
            return py::str(*error);
        },
        kDiagnosticCaptureErrorDoc);
}

}  // namespace halcyn::pyface
