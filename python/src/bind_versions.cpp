// Module functions: versions and logging.
#include "conventions.h"
#include "halcyn_core/log.h"
#include "halcyn_core/version.h"
#include "registry.h"
#include "tarsel_interface_contract/contract_version.h"

namespace halcyn::pyface {
namespace {

// The lambda captures nothing and asks the library for its text on each Python call, so no version
// string is stored in the module at import.
void register_api_version(py::module_& m) {
    m.def(
        "api_version", [] { return version::api_version_text(); },
        "api_version()\n--\n\n"
        "Version of the halcyn-api library backing this package, e.g. \"1.0.0\" or "
        "\"1.0.0-dev\".\n\n"
        "Compiled in from the library's own version, so it reports what is actually\n"
        "installed. `HalcynPlayback.api_version` is a different fact \xe2\x80\x94 the version "
        "that\n"
        "wrote an open recording.");
}

// The explicit std::string gives pybind11 a type it converts to a Python str, so the Python side
// gets its own copy of the text.
void register_contract_version(py::module_& m) {
    m.def(
        "interface_contract_version",
        [] { return std::string(contract::interface_contract_version()); },
        "interface_contract_version()\n--\n\n"
        "Version of the FPGA interface contract this package was built against, e.g. \"1.5.6\".\n\n"
        "The contract pins the sensor wire protocol; [`api_version`] is the library's own\n"
        "version. Report both when describing a build.");
}

void register_init_logging(py::module_& m) {
    m.def(
        "init_halcyn_logging",
        [] {
            // A failed init() comes back as a result value, and its text becomes the message of
            // the RuntimeError. On success the lambda falls through and Python receives None.
            if (auto result = log::init(); !result) raise_runtime_error(result.error().text());
        },
        "init_halcyn_logging()\n--\n\n"
        "Initialize Halcyn logging system from Python\n\n"
        "Logging goes to stderr. The default level is INFO; the HALCYN_LOG environment\n"
        "variable overrides it with a level or comma-separated target=level directives\n"
        "(a target also matches the targets below it). HALCYN_LOG_STYLE selects colour:\n"
        "auto, always or never.\n\n"
        "Levels:\n"
        "    TRACE: very detailed diagnostics for fine-grained debugging\n"
        "    DEBUG: detailed diagnostics\n"
        "    INFO:  general informational messages (the default)\n"
        "    WARN:  potentially harmful situations\n"
        "    ERROR: failures\n\n"
        "Call it only once, typically at application start-up.\n\n"
        "Examples:\n"
        "    HALCYN_LOG=trace\n"
        "    HALCYN_LOG=debug\n"
        "    HALCYN_LOG=info\n"
        "    HALCYN_LOG=warn\n"
        "    HALCYN_LOG=error\n"
        "    HALCYN_LOG=off\n\n"
        "Raises:\n"
        "    RuntimeError: If logging has already been initialized");
}

}  // namespace

// The number is the sort key that register_all uses, so 16 and 17 run before 27 whatever order the
// static initializers ran in. The sort is stable, so entries with equal numbers keep the order in
// which they were added. None of these three functions needs another to have run first.
HALCYN_PY_REGISTER(16, "api_version", register_api_version);
HALCYN_PY_REGISTER(17, "interface_contract_version", register_contract_version);
HALCYN_PY_REGISTER(27, "init_halcyn_logging", register_init_logging);

}  // namespace halcyn::pyface
