// Python face of the recorder: HalcynRecorder and RecordStatus.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "conventions.h"
#include "halcyn_recorder/recorder.h"
#include "py_frame.h"
#include "py_method_signatures.h"
#include "registry.h"

namespace halcyn::pyface {
namespace {

using recorder::RecordStatus;

// State behind one HalcynRecorder. The constructor binding fills core before Python sees the
// object and nothing here replaces or releases it, so the methods use it without a null test.
// Finalizing leaves it in place too, which keeps the counters and the file path readable
// afterwards.
struct PyRecorder {
    std::unique_ptr<recorder::Recorder> core;
    BorrowFlag borrow;
};

// Keeps "no limit" apart from a limit of zero: None stays empty, while 0 is converted and passed
// on as a real value.
std::optional<std::uint64_t> megabytes_to_bytes(const std::optional<std::uint64_t>& megabytes) {
    if (!megabytes) return std::nullopt;
    return recorder::mb_to_bytes(*megabytes);
}

// Shared by the finalize method and __exit__. Both already hold the borrow guard when they call
// it, so it must not borrow again. An inactive recorder is an error here, which makes a second
// explicit finalize raise; __exit__ avoids that by testing is_active first.
void finalize(PyRecorder& self) {
    if (!self.core->is_active())
        raise_os_error("Failed to finalize: Recorder has already been finalized");
    if (auto done = self.core->finalize(); !done)
        raise_os_error("Failed to finalize: " + done.error().full());
}

void register_recorder(py::module_& m) {
    py::class_<PyRecorder> cls(
        m, "HalcynRecorder",
        "Python wrapper for HalcynRecorder\nProvides interface for recording "
        "frames to disk with automatic file "
        "splitting");
    cls.def(
        py::init([](const std::string& output_path, std::optional<bool> timestamp_filename,
                    std::optional<std::uint32_t> frames_per_file,
                    std::optional<std::uint64_t> duration_per_file,
                    std::optional<std::uint64_t> size_per_file_mb,
                    std::optional<std::uint32_t> max_total_frames,
                    std::optional<std::uint64_t> max_total_duration,
                    std::optional<std::uint64_t> max_total_size_mb, std::optional<bool> overwrite) {
            recorder::RecorderConfig config;
            config.output_path = output_path;
            // The two flags have opposite defaults: leaving out timestamp_filename turns it on,
            // while leaving out overwrite turns it off. The limits below get no default and stay
            // empty when not given, so that the recorder can tell an unset limit from a set one.
            config.timestamp_filename = timestamp_filename.value_or(true);
            config.frames_per_file = frames_per_file;
            config.duration_per_file = duration_per_file;
            // Only the two size limits change unit on the way in, from megabytes to bytes. Frame
            // counts and durations are handed over as given.
            config.size_per_file = megabytes_to_bytes(size_per_file_mb);
            config.max_total_frames = max_total_frames;
            config.max_total_duration = max_total_duration;
            config.max_total_size = megabytes_to_bytes(max_total_size_mb);
            config.overwrite = overwrite.value_or(false);
            // The config is moved from and must not be read after this call. The first file is
            // opened here as well, so a failure surfaces in the Python constructor and not at the
            // first frame.
            auto core = recorder::Recorder::create(std::move(config));
            if (!core) raise_os_error("Failed to create recorder: " + core.error().full());
            // Built only once the recorder exists, so no Python object is ever left holding an
            // empty core.
            auto self = std::make_unique<PyRecorder>();
            self->core = std::move(*core);
            return self;
        }),
        py::arg("output_path"), py::arg("timestamp_filename") = py::none(),
        py::arg("frames_per_file") = py::none(), py::arg("duration_per_file") = py::none(),
        py::arg("size_per_file_mb") = py::none(), py::arg("max_total_frames") = py::none(),
        py::arg("max_total_duration") = py::none(), py::arg("max_total_size_mb") = py::none(),
        py::arg("overwrite") = py::none(),
        "__init__($self, output_path, timestamp_filename=None, "
        "frames_per_file=None, duration_per_file=None, "
        "size_per_file_mb=None, max_total_frames=None, "
        "max_total_duration=None, max_total_size_mb=None, "
        "overwrite=None)\n--\n\n"
        "Create a recorder and open its first file\n\n"
        "Args:\n"
        "    output_path: Base path of the recording; must end in '.hlcn'\n"
        "    timestamp_filename: Add the recording's local start time to "
        "file names (default: true)\n"
        "    frames_per_file: Start a new file after this many frames "
        "(default: no limit)\n"
        "    duration_per_file: Start a new file after this many seconds "
        "(default: no limit)\n"
        "    size_per_file_mb: Start a new file once a file reaches this "
        "many MB (default: no limit)\n"
        "    max_total_frames: Stop after this many frames in total "
        "(default: no limit)\n"
        "    max_total_duration: Stop after this many seconds in total "
        "(default: no limit)\n"
        "    max_total_size_mb: Stop once all files together reach this many "
        "MB (default: no limit)\n"
        "    overwrite: Replace existing output files (default: false)\n\n"
        "With a per-file limit, files are numbered .000, .001, ...\n\n"
        "Raises:\n"
        "    IOError: If the configuration is invalid or the first file "
        "cannot be created");
    cls.def(
        "record_frame",
        [](PyRecorder& self, const PyHalcynFrame& frame) {
            auto guard = self.borrow.borrow();
            // Checked before recording so that a call after finalize gets a message of its own,
            // without the "Failed to record frame" prefix used for errors from the recorder.
            if (!self.core->is_active()) raise_os_error("Recorder has already been finalized");
            auto status = self.core->record_frame(*frame.frame);
            if (!status) raise_os_error("Failed to record frame: " + status.error().full());
            // STOP comes back as an ordinary value, not as an exception. A caller that ignores the
            // status can go on calling without noticing that nothing more is recorded, so a
            // recording loop with a total limit has to test it.
            return *status;
        },
        py::arg("frame"),
        "record_frame($self, frame)\n--\n\n"
        "Record one HalcynFrame\n\n"
        "The frame is in the file when the call returns.\n\n"
        "Returns:\n"
        "    RecordStatus: OK, SPLIT (recorded into a new file) or STOP (a total "
        "limit is\n"
        "        reached; further calls record nothing)\n\n"
        "Raises:\n"
        "    IOError: If writing fails or the recorder has been finalized");
    cls.def(
        "finalize",
        [](PyRecorder& self) {
            auto guard = self.borrow.borrow();
            finalize(self);
        },
        "finalize($self)\n--\n\n"
        "Finish the recording: close the current file and rewrite its header\n\n"
        "Raises:\n"
        "    IOError: If finalizing fails");
    cls.def_property_readonly(
        "frames_recorded", [](const PyRecorder& self) { return self.core->frames_recorded(); },
        "Total frames recorded across all files.");
    cls.def_property_readonly(
        "split_count", [](const PyRecorder& self) { return self.core->split_count(); },
        "Number of files created so far.");
    cls.def_property_readonly(
        "current_file_path", [](const PyRecorder& self) { return self.core->current_file_path(); },
        "Path of the file being written (the last one after finalize).");
    cls.def_property_readonly(
        "is_active", [](const PyRecorder& self) { return self.core->is_active(); },
        "True until the recording is finalized.");
    cls.def(
        "__enter__", [](py::object self) { return self; },
        "__enter__($self)\n--\n\nReturns the recorder itself.");
    cls.def(
        "__exit__",
        [](PyRecorder& self, py::object, py::object, py::object) {
            auto guard = self.borrow.borrow();
            // The test lets a with block end normally when finalize was already called inside it;
            // without it the helper would raise. If finalizing fails while another exception is
            // leaving the block, Python raises the new error and keeps the first one as its
            // context.
            if (self.core->is_active()) finalize(self);
            // A true value would make Python swallow the exception that ended the block.
            return false;
        },
        py::arg("_exc_type"), py::arg("_exc_val"), py::arg("_exc_tb"),
        "__exit__($self, _exc_type, _exc_val, _exc_tb)\n--\n\n"
        "Finalizes the recording unless already finalized; exceptions "
        "propagate.");
    cls.def(
        "__repr__",
        [](const PyRecorder& self) {
            // A finalized recorder prints without its counters, although the properties still give
            // them. The std::string is spelled out because both returns of the lambda must deduce
            // the same type, and fmt::format returns a std::string. Three frames in a single file
            // print as HalcynRecorder(frames_recorded=3, split_count=1, active=true).
            if (!self.core->is_active()) return std::string("HalcynRecorder(active=false)");
            return fmt::format("HalcynRecorder(frames_recorded={}, split_count={}, active=true)",
                               self.core->frames_recorded(), self.core->split_count());
        },
        "__repr__($self)\n--\n\n");
    expose_method_signatures(cls);
}

void register_record_status(py::module_& m) {
    // The strings on the left are the member names Python code uses. The returned class is kept so
    // that __str__ can be added to it below.
    auto cls = bind_enum<RecordStatus>(
        m, "RecordStatus", "Result of HalcynRecorder.record_frame.",
        {{"OK", RecordStatus::OK, "Frame recorded successfully, continue recording"},
         {"SPLIT", RecordStatus::SPLIT,
          "Frame recorded, but file was split due to reaching limits"},
         {"STOP", RecordStatus::STOP, "Recording limit reached, should stop recording"}});
    // The text comes from record_status_name and not from the table above, so a member that is
    // added or renamed has to be changed in both places to keep the two in step.
    cls.def(
        "__str__",
        [](RecordStatus status) { return std::string(recorder::record_status_name(status)); },
        "__str__($self)\n--\n\nThe member's bare name.");
}

}  // namespace

HALCYN_PY_REGISTER(25, "HalcynRecorder", register_recorder);
// record_frame returns a RecordStatus, and pybind11 looks up the Python type for it when the call
// is made. This registration therefore has to be done before the first frame is recorded, but not
// before the recorder class is defined.
HALCYN_PY_REGISTER(26, "RecordStatus", register_record_status);

}  // namespace halcyn::pyface
