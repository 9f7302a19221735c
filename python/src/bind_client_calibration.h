#pragma once
// The background-noise calibration methods of TarselClient. Each blocks (holding the
// interpreter lock) until the procedure is done and raises RuntimeError with the whole
// error chain when it fails.
#include <pybind11/pybind11.h>

#include "conventions.h"
#include "tarsel_client/client_handle.h"

namespace halcyn::pyface {

void ensure_idle_for_calibration(client::ClientHandle& handle);
void apply_default_background_noise(client::ClientHandle& handle);
void refine_background_noise(client::ClientHandle& handle, const py::object& iterations);

extern const char* const kEnsureIdleForCalibrationDoc;
extern const char* const kApplyDefaultBackgroundNoiseDoc;
extern const char* const kRefineBackgroundNoiseDoc;

// Adds the three methods to the client class `cls`, whose objects hold the client handle as
// `handle` and guard it with `borrow`.
template <class Client>
void bind_client_calibration(py::class_<Client>& cls) {
    cls.def(
        "ensure_idle_for_calibration",
        [](Client& self) {
            auto guard = self.borrow.borrow();
            ensure_idle_for_calibration(*self.handle);
        },
        kEnsureIdleForCalibrationDoc);
    cls.def(
        "apply_default_background_noise",
        [](Client& self) {
            auto guard = self.borrow.borrow();
            apply_default_background_noise(*self.handle);
        },
        kApplyDefaultBackgroundNoiseDoc);
    cls.def(
        "refine_background_noise",
        [](Client& self, const py::object& iterations) {
            auto guard = self.borrow.borrow();
            refine_background_noise(*self.handle, iterations);
        },
        py::arg("iterations") = py::none(), kRefineBackgroundNoiseDoc);
}

}  // namespace halcyn::pyface
