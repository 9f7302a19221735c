/*
 * Implements the calibration calls of the Python client as thin wrappers around
 * client::ClientHandle, together with their help texts. Each wrapper forwards to the handle's
 * method of the same name and turns a failed result into a Python RuntimeError. They work on the
 * bare handle and take no borrow guard themselves.
 */
#include "bind_client_calibration.h"

#include <cstdint>
#include <optional>

#include "py_arguments.h"

namespace halcyn::pyface {

// A const pointer at namespace scope has internal linkage unless an earlier declaration makes it
// extern, so sharing these texts with other source files depends on a declaration in an included
// header.
const char* const kEnsureIdleForCalibrationDoc =
    "ensure_idle_for_calibration($self)\n--\n\n"
    "Bring the sensor to Idle with the calibration scan settings (10 fps, HFOV 45°,\n"
    "centre 0°, 6.0 GHz, 16.384 µs ramps) and wait for it to confirm.\n\n"
    "Raises:\n    RuntimeError: If the sensor does not reach Idle (the SDL status is named),\n"
    "        also when the client is not started or is observer-only.";

const char* const kApplyDefaultBackgroundNoiseDoc =
    "apply_default_background_noise($self)\n--\n\n"
    "Write the background-noise whitening weights the library carries for this sensor's\n"
    "box into all 8 receive channels, each read back and verified.\n\n"
    "Needs a started primary client of a Tarsel 30 in Idle (see\n"
    "ensure_idle_for_calibration()). The SDL state is not touched.\n\n"
    "Raises:\n    RuntimeError: If a precondition is not met or a write fails.";

const char* const kRefineBackgroundNoiseDoc =
    "refine_background_noise($self, iterations=None)\n--\n\n"
    "Write the default whitening weights, then refine them against the sensor's own\n"
    "background: each iteration scans, captures the raw peaks, lowers the weights of the\n"
    "bins where the background is strongest and writes the result, until every channel\n"
    "is flat or the iterations are spent. The sensor is returned to Idle after each scan.\n\n"
    "Cover the calibration window first: the capture must see nothing but background.\n"
    "Needs a started primary client of a Tarsel 30 in Idle, a running pipeline and no\n"
    "diagnostic capture.\n\n"
    "Args:\n    iterations: Most refinement iterations; None selects the default (5).\n\n"
    "Raises:\n    RuntimeError: If a precondition is not met or the procedure fails.";

namespace {

// Success passes through silently, which makes the wrappers return None in Python.
void raise_on_failure(const Result<>& result) {
    if (!result) raise_runtime_error(result.error().full());
}

}  // namespace

void ensure_idle_for_calibration(client::ClientHandle& handle) {
    bool interrupted = false;
    // The callback ends the wait by returning false once a Python signal handler has raised.
    auto reached = handle.ensure_idle_for_calibration([&] {
        interrupted = PyErr_CheckSignals() != 0;
        return !interrupted;
    });
    // Goes first so that Ctrl+C arrives as KeyboardInterrupt and not as a failure to reach Idle.
    if (interrupted) throw py::error_already_set();
    raise_on_failure(reached);
}

void apply_default_background_noise(client::ClientHandle& handle) {
    raise_on_failure(handle.apply_default_background_noise());
}

// Takes a plain Python object so that None can be told apart from a number.
void refine_background_noise(client::ClientHandle& handle, const py::object& iterations) {
    std::optional<std::uint32_t> count;
    // For None the count stays empty and the library picks its default; an argument of 3 is
    // converted and passed on as 3. Conversion comes before the handle is called, so an argument
    // it rejects never starts the procedure.
    if (!iterations.is_none()) count = int_arg<std::uint32_t>(iterations, "iterations", 0);
    raise_on_failure(handle.refine_background_noise(count));
}

}  // namespace halcyn::pyface
