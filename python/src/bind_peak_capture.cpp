// Python face of the diagnostic-capture reader: class PeakCaptureReader, an iterator over
// the peak readout and state entries of a capture file.
#include <pybind11/pybind11.h>

#include <memory>

#include "conventions.h"
#include "registry.h"
#include "tarsel_peaks/peak_capture_reader.h"

namespace halcyn::pyface {
namespace {

// The reader keeps a position in the file that both next_entry and __iter__ move, so each of them
// takes the borrow flag before touching it and holds the guard until it returns.
struct PyPeakCaptureReader {
    std::unique_ptr<peaks::PeakCaptureReader> reader;
    BorrowFlag borrow;
};

py::tuple next_entry(PyPeakCaptureReader& self) {
    auto guard = self.borrow.borrow();
    auto entry = self.reader->next();
    // The result has two layers: the outer one holds a read error, the inner one is empty at the
    // end of the file. The error has to be tested first, because *entry may only be used on
    // success.
    if (!entry) raise_os_error(entry.error().full());
    if (!*entry) throw py::stop_iteration();
    const auto& e = **entry;
    // Joins both parts into one double: 1700000000 s and 500000000 ns give 1700000000.5. At that
    // size a double steps by about 0.24 microseconds, so finer digits are lost.
    const double timestamp = static_cast<double>(e.timestamp_seconds) +
                             static_cast<double>(e.timestamp_nanoseconds) * 1e-9;
    // py::bytes copies the payload, so the tuple stays valid after the reader moves on.
    return py::make_tuple(
        e.kind == peaks::CaptureEntry::Kind::Peaks ? "peaks" : "state", timestamp,
        py::bytes(reinterpret_cast<const char*>(e.payload.data()), e.payload.size()));
}

void register_peak_capture_reader(py::module_& m) {
    py::class_<PyPeakCaptureReader> cls(
        m, "PeakCaptureReader",
        "Reads a diagnostic peak capture (see TarselClient.start_diagnostic_capture).\n\n"
        "Iterating yields one (kind, timestamp, payload) tuple per entry, in file order:\n"
        "kind \"state\" with the 154-byte sensor-state snapshot of a heartbeat, or kind\n"
        "\"peaks\" with the raw 147-byte peak messages of one entry, concatenated.\n"
        "timestamp is the host time the entry was written, in seconds since the Unix epoch.");
    cls.def(py::init([](const py::object& path) {
                const auto text =
                    py::module_::import("os").attr("fsdecode")(path).cast<std::string>();
                auto reader = peaks::PeakCaptureReader::open(text);
                if (!reader) raise_os_error(reader.error().full());
                return std::make_unique<PyPeakCaptureReader>(PyPeakCaptureReader{
                    std::make_unique<peaks::PeakCaptureReader>(std::move(*reader)), {}});
            }),
            py::arg("path"),
            "__init__($self, path)\n--\n\n"
            "Open a capture file (str or path-like).\n\n"
            "Raises:\n    OSError: If the file cannot be read or is not a .hlcn log.");
    cls.def(
        "__iter__",
        [](PyPeakCaptureReader& self) -> PyPeakCaptureReader& {
            auto guard = self.borrow.borrow();
            // A for loop calls __iter__ first, so a new loop starts at the first entry even when
            // an earlier one stopped halfway.
            if (auto rewound = self.reader->rewind(); !rewound)
                raise_os_error(rewound.error().full());
            return self;
        },
        "__iter__($self)\n--\n\nStart over at the first entry.");
    cls.def("__next__", next_entry,
            "__next__($self)\n--\n\nThe next (kind, timestamp, payload) entry.");
}

}  // namespace

HALCYN_PY_REGISTER(40, "PeakCaptureReader", register_peak_capture_reader);

}  // namespace halcyn::pyface
