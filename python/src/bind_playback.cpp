// Python face of playback: HalcynPlayback, an iterator with optional real-time
// pacing and looping.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "conventions.h"
#include "halcyn_playback_base/pacing.h"
#include "halcyn_playback_base/playback.h"
#include "py_frame.h"
#include "py_method_signatures.h"
#include "registry.h"

namespace halcyn::pyface {
namespace {

// Pacing waits with the interpreter lock held (the object is busy for the whole call), but
// in short slices that let Ctrl+C through: a long gap in a recording must not leave the
// process deaf to signals.
void interruptible_sleep(std::chrono::nanoseconds duration) {
    // Upper bound for one sleep, and so roughly for how long a pending signal waits: a 120 ms
    // pause runs as about 50, 50 and 20 ms.
    constexpr std::chrono::nanoseconds kSlice = std::chrono::milliseconds(50);
    // The deadline is fixed once and each pass works out afresh what is left, so a slice that
    // oversleeps shortens the later ones instead of adding to the total. The steady clock keeps
    // changes of the system time out of the wait. A zero or negative duration skips the loop
    // altogether.
    const auto until = std::chrono::steady_clock::now() + duration;
    for (auto left = duration; left > std::chrono::nanoseconds::zero();
         left = until - std::chrono::steady_clock::now()) {
        std::this_thread::sleep_for(std::min(left, kSlice));
        // PyErr_CheckSignals runs the pending Python signal handlers and needs the interpreter
        // lock. A non-zero result means a handler raised, as the default one for Ctrl+C does;
        // error_already_set then carries that Python exception out through the pacer and abandons
        // the rest of the wait.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
}

// State behind one HalcynPlayback. The core holds the position in the file and the pacer holds the
// anchor that frame times are measured from, and neither follows the other by itself. Code that
// moves the core must therefore decide about the anchor: open, seek, seek_time and looping clear
// it, while reset keeps it.
struct PyPlayback {
    PyPlayback(std::optional<double> rate, bool loop, bool keep_invalid)
        : core(keep_invalid), pacer(rate, {}, interruptible_sleep), loopback(loop) {}

    playback::Playback core;
    playback::Pacer pacer;
    bool loopback;
    BorrowFlag borrow;
};

// A present rate prints with at least one fractional digit, the way an optional
// value shows it is there.
std::string rate_text(const std::optional<double>& rate) {
    if (!rate) return "None";
    std::string number = fmt::format("{}", *rate);
    // A whole number may be formatted without a point, so 2.0 can come out as "2" and is completed
    // to "Some(2.0)". Text that already has a point, such as 0.5, stays as it is. The "e" leaves
    // exponent forms like 1e+20 alone, and the "n" does the same for inf and nan.
    if (number.find_first_of(".eEn") == std::string::npos) number += ".0";
    return "Some(" + number + ")";
}

// Reads a frame, starts over at the end if looping is on, then waits until the frame is due before
// handing it out. The core's next_frame only tells whether there was a frame; the frame itself is
// fetched from current_frame afterwards.
py::object next_frame(PyPlayback& self) {
    auto guard = self.borrow.borrow();
    auto read = self.core.next_frame();
    if (!read) raise_os_error("Error: " + read.error().full());
    // A successful read with nothing in it marks the end of the recording, as opposed to the error
    // handled above.
    if (!*read) {
        if (!self.loopback) throw py::stop_iteration();
        if (auto rewound = self.core.reset(); !rewound)
            raise_os_error("Error: " + rewound.error().full());
        // The first frame is older than the one just played. Measured from the old anchor, its
        // time and that of the frames after it would already have passed, and the second round
        // would rush by without pacing.
        self.pacer.clear_anchor();
        read = self.core.next_frame();
        if (!read) raise_os_error("Error: " + read.error().full());
        // Nothing to read straight after a rewind means the file has no frame to give. Ending the
        // iteration here, even with loopback set, keeps an empty recording from being rewound
        // forever.
        if (!*read) throw py::stop_iteration();
    }
    // Reaching this line means a read has just succeeded, on the first try or after the rewind, so
    // there is a current frame to dereference.
    const auto& frame = self.core.current_frame();
    self.pacer.pace(playback::frame_timestamp_ns(*frame));
    return py::cast(PyHalcynFrame(frame));
}

void register_playback(py::module_& m) {
    py::class_<PyPlayback> cls(m, "HalcynPlayback",
                               "Python wrapper for HalcynPlayback\nProvides "
                               "simple frame-by-frame playback control");
    cls.def(py::init([](std::optional<double> rate, std::optional<bool> loopback,
                        std::optional<bool> keep_invalid_points) {
                // The rate goes through validate_rate before the pacer is built with it. The two
                // flags are optional so that Python may pass None explicitly, which means the same
                // as leaving them out: false.
                return std::make_unique<PyPlayback>(playback::validate_rate(rate),
                                                    loopback.value_or(false),
                                                    keep_invalid_points.value_or(false));
            }),
            py::arg("rate") = py::none(), py::arg("loopback") = py::none(),
            py::arg("keep_invalid_points") = py::none(),
            "__init__($self, rate=None, loopback=None, "
            "keep_invalid_points=None)\n--\n\n"
            "Create a new HalcynPlayback instance\n\nArgs:\n    rate: Playback rate "
            "(1.0 = real-time, 0.0 or None = "
            "as fast as possible,\n        default: None). A rate too small to pace "
            "(below 0.001x), or one that is\n"
            "        negative or non-finite, also plays as fast as possible and logs "
            "a warning.\n"
            "    loopback: Whether to loop when reaching the end of file (default: "
            "false)\n"
            "    keep_invalid_points: Whether frames keep their invalid points "
            "(default: false).\n"
            "        Invalid points come from a capture made with the client's "
            "diagnostic\n"
            "        mode enabled, or from frames constructed or edited by hand.");
    cls.def(
        "open",
        [](PyPlayback& self, const std::string& file_path) {
            auto guard = self.borrow.borrow();
            if (auto opened = self.core.open(file_path); !opened)
                raise_os_error(opened.error().full());
            // Reached only when the open succeeded. A failed open raises before this, so the file
            // opened earlier keeps its pacing along with its position.
            self.pacer.clear_anchor();
        },
        py::arg("file_path"),
        "open($self, file_path)\n--\n\n"
        "Open a recording; playback starts at its first frame\n\n"
        "Raises:\n"
        "    IOError: If the file cannot be opened or is not a frame recording; "
        "a file\n"
        "        opened before stays open and unchanged");
    cls.def(
        "reset",
        [](PyPlayback& self) {
            auto guard = self.borrow.borrow();
            if (!self.core.is_open()) raise_os_error("No file is open");
            // There is no clear_anchor after this rewind, unlike in the loop path of next_frame.
            // Adding one would make the replayed frames wait out their time again and break the
            // behaviour documented below.
            if (auto rewound = self.core.reset(); !rewound) raise_os_error(rewound.error().full());
        },
        "reset($self)\n--\n\n"
        "Rewind to the first frame; frame_index restarts\n\n"
        "Pacing keeps its earlier anchor, so frames whose time has already "
        "passed come at once.\n\n"
        "Raises:\n"
        "    IOError: If no file is open");
    // Python falls back on __len__ for truth tests when a class has no __bool__, and none is
    // defined here. A playback without an open file, or with an empty one, therefore counts as
    // false; use is_open to ask whether a file is open.
    cls.def(
        "__len__", [](const PyPlayback& self) { return self.core.frame_count(); },
        "__len__($self)\n--\n\n"
        "Number of frames in the open file (0 when none is open). A truncated file counts\n"
        "its whole entries only; each part of a split recording is a file of its own.");
    cls.def(
        "seek",
        [](PyPlayback& self, std::int64_t n) {
            auto guard = self.borrow.borrow();
            if (!self.core.is_open()) raise_os_error("No file is open");
            // Tested ahead of the seek so that a bad index raises ValueError, while a seek that
            // fails for another reason raises an OS error. With 10 frames, -10 to 10 are accepted:
            // -1 is frame 9 and 10 is the end, while 11 and -11 are refused.
            if (!playback::frame_position(n, self.core.frame_count())) {
                raise_value_error(
                    fmt::format("frame {} is out of range for a recording of {} frames", n,
                                self.core.frame_count()));
            }
            // The core gets n as the caller gave it, negative values included; the position worked
            // out by the check above is not passed on.
            if (auto sought = self.core.seek(n); !sought) raise_os_error(sought.error().full());
            // A jump in the recording is a jump in time: pacing restarts from the frame
            // sought, or a seek forward would wait out the whole stretch it skipped.
            self.pacer.clear_anchor();
        },
        py::arg("n"),
        "seek($self, n)\n--\n\n"
        "Make the n-th frame of the open file the next one returned\n\n"
        "Frames count from 0 as len() counts them; a negative n counts from the end, and\n"
        "n == len() goes to the end. frame_index reads n once that frame is returned;\n"
        "looping carries on from there, and pacing restarts at that frame.\n\n"
        "Raises:\n"
        "    ValueError: If n is outside -len() ..= len()\n"
        "    IOError: If no file is open");
    cls.def(
        "seek_time",
        [](PyPlayback& self, double t) {
            auto guard = self.borrow.borrow();
            if (!self.core.is_open()) raise_os_error("No file is open");
            // Needs no range check like the one in seek, because a time later than the last frame
            // leads to the end of the file and is not an error.
            if (auto sought = self.core.seek_time(t); !sought)
                raise_os_error(sought.error().full());
            self.pacer.clear_anchor();
        },
        py::arg("t"),
        "seek_time($self, t)\n--\n\n"
        "Make the first frame whose timestamp is at or after t the next one returned\n\n"
        "t is in seconds since the Unix epoch, compared with HalcynFrame.timestamp; frames\n"
        "are searched in file order. When no frame is that late, playback goes to the end.\n"
        "Pacing restarts at the frame found.\n\n"
        "Raises:\n"
        "    IOError: If no file is open");
    // Returns the same object without rewinding, so a second for loop carries on where the first
    // one stopped. To play from the start again, call reset or seek(0) first.
    cls.def(
        "__iter__", [](py::object self) { return self; }, "__iter__($self)\n--\n\n");
    cls.def(
        "__next__", [](PyPlayback& self) { return next_frame(self); },
        "__next__($self)\n--\n\n"
        "The next HalcynFrame; at the end of the file loops when loopback is "
        "set, otherwise\n"
        "ends the iteration.\n\n"
        "Raises:\n"
        "    IOError: If no file is open or an entry cannot be read");
    cls.def_property_readonly(
        "is_open", [](const PyPlayback& self) { return self.core.is_open(); },
        "True while a file is open.");
    cls.def_property_readonly(
        "api_version", [](const PyPlayback& self) { return self.core.api_version(); },
        "Library version that wrote the open recording (e.g. \"1.0.1\"), or None "
        "when no file is open.");
    cls.def_property_readonly(
        "frame_index", [](const PyPlayback& self) { return self.core.current_frame_index(); },
        "Zero-based position of the current frame among the frames read since "
        "opening or\n"
        "rewinding (0 before the first).");
    cls.def_property_readonly(
        "frame_timestamp",
        [](const PyPlayback& self) {
            // Before a frame has been read there is none to dereference, and the property gives
            // 0.0 instead of raising. Otherwise nanoseconds become seconds: 1500000000 gives 1.5.
            const auto& frame = self.core.current_frame();
            return frame ? static_cast<double>(playback::frame_timestamp_ns(*frame)) / 1e9 : 0.0;
        },
        "Current frame's start time in seconds since the Unix epoch.");
    // Read back from the pacer, which was given the result of validate_rate, so it can differ from
    // the rate passed to the constructor.
    cls.def_property_readonly(
        "rate", [](const PyPlayback& self) { return self.pacer.rate(); },
        "Pacing factor (1.0 = real time), or None when playing as fast as "
        "possible.");
    cls.def_property_readonly(
        "loopback", [](const PyPlayback& self) { return self.loopback; },
        "True when playback loops at the end.");
    cls.def(
        "__enter__", [](py::object self) { return self; },
        "__enter__($self)\n--\n\nReturns the playback itself.");
    cls.def(
        "__exit__",
        [](PyPlayback& self, py::object, py::object, py::object) {
            auto guard = self.borrow.borrow();
            self.core.close();
            // Python swallows the exception leaving a with block when __exit__ returns a true
            // value, so this has to stay false.
            return false;
        },
        py::arg("_exc_type"), py::arg("_exc_val"), py::arg("_exc_tb"),
        "__exit__($self, _exc_type, _exc_val, _exc_tb)\n--\n\nCloses the file; "
        "exceptions propagate.");
    // The rate goes through rate_text, so real-time playback shows rate=Some(1.0) and unpaced
    // playback shows rate=None.
    cls.def(
        "__repr__",
        [](const PyPlayback& self) {
            return fmt::format(
                "HalcynPlayback(rate={}, loopback={}, "
                "keep_invalid_points={}, is_open={})",
                rate_text(self.pacer.rate()), text(self.loopback),
                text(self.core.keep_invalid_points()), text(self.core.is_open()));
        },
        "__repr__($self)\n--\n\n");
    expose_method_signatures(cls);
}

}  // namespace

HALCYN_PY_REGISTER(18, "HalcynPlayback", register_playback);

}  // namespace halcyn::pyface
