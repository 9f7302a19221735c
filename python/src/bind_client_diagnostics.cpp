/*
 * Supplies the texts and the one longer body behind the client's diagnostic-capture methods. The
 * binding template in the header takes a borrow guard and hands the raw Python arguments to the
 * start function, which converts them and passes them to the client handle; stopping and polling
 * go from the template straight to the handle. The header also gives the text constants their
 * external linkage, because a namespace-scope const without a visible extern declaration would be
 * private to this file.
 */
#include "bind_client_diagnostics.h"

#include "py_arguments.h"

namespace halcyn::pyface {

const char* const kStartDiagnosticCaptureDoc =
    "start_diagnostic_capture($self, path, overwrite=None, frame_align=None)\n--\n\n"
    "Capture the raw peak stream and the heartbeats into a sidecar .hlcn file while\n"
    "frames keep flowing. The file starts at the next frame-start heartbeat; peaks\n"
    "before it are not written. The capture runs on a thread of its own until\n"
    "stop_diagnostic_capture() (it then ends at the next frame boundary, so the file\n"
    "holds whole frames), until the stream ends, or until writing fails.\n\n"
    "Needs a started client whose config has diagnostic_mode enabled, no capture in\n"
    "progress and no background-noise calibration running.\n\n"
    "Args:\n    path: File to write (str or path-like); missing directories are created.\n"
    "    overwrite: Replace an existing file (default: None, meaning False).\n"
    "    frame_align: Start the file at a frame-start heartbeat (default: None, meaning\n"
    "        True); False starts it with the next batch, mid-frame.\n\n"
    "Raises:\n    RuntimeError: If a precondition is not met or the file cannot be created.";

const char* const kStopDiagnosticCaptureDoc =
    "stop_diagnostic_capture($self)\n--\n\n"
    "Ask the running capture to end at the next frame boundary; returns at once. Poll\n"
    "is_diagnostic_capturing() to learn when the file is complete. Does nothing without\n"
    "a capture.";

const char* const kIsDiagnosticCapturingDoc =
    "is_diagnostic_capturing($self)\n--\n\n"
    "True while a diagnostic capture is writing.";

const char* const kDiagnosticCaptureErrorDoc =
    "diagnostic_capture_error($self)\n--\n\n"
    "Why the last capture ended badly (str), or None while it runs, when it ended well,\n"
    "or when there was none.";

// Converts every argument before the handle is touched, so a bad path or flag raises with no
// capture started.
void start_diagnostic_capture(client::ClientHandle& handle, const py::object& path,
                              const py::object& overwrite, const py::object& frame_align) {
    // os.fsdecode takes str, bytes and any path-like, and refuses the rest with TypeError.
    const auto text = py::module_::import("os").attr("fsdecode")(path).cast<std::string>();
    const bool replace = bool_arg(overwrite, "overwrite", false);
    const bool align = bool_arg(frame_align, "frame_align", true);
    // A refusal by the handle comes back as a value, not an exception, and is turned here into a
    // RuntimeError carrying the full error text.
    if (auto started = handle.start_diagnostic_capture(text, replace, align); !started)
        raise_runtime_error(started.error().full());
}

}  // namespace halcyn::pyface
