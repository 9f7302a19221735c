// C face of the client's diagnostic capture.
#include <string>

#include "client_c_handle.h"
#include "halcyn/client.h"
#include "halcyn_core/c_boundary.h"
#include "halcyn_core/log.h"
#include "tarsel_client/client_handle.h"

namespace {

// Must stay equal to the target in the client's other C files to keep their log lines together.
constexpr const char* kTarget = "tarsel_client::cbind::client_cpp";

}  // namespace

HALCYN_C_EXPORT bool tarsel_client_start_diagnostic_capture(TarselClient* client, const char* path,
                                                            bool overwrite) {
    return halcyn::cabi::guard(__func__, [&] {
        if (client == nullptr) return false;
        // A null or non-UTF-8 path yields no text and ends the call without a log line; only a
        // failed start is logged.
        const auto text = halcyn::cabi::utf8_arg(path);
        if (!text) return false;
        // The path is passed as a std::string of its own, independent of the caller's buffer.
        auto started = client->handle->start_diagnostic_capture(std::string(*text), overwrite);
        if (!started) {
            HLOG_ERROR(kTarget, "tarsel_client_start_diagnostic_capture: {}",
                       started.error().full());
            return false;
        }
        return true;
    });
}

// Does nothing for a null client.
HALCYN_C_EXPORT void tarsel_client_stop_diagnostic_capture(TarselClient* client) {
    halcyn::cabi::guard(__func__, [&] {
        if (client != nullptr) client->handle->stop_diagnostic_capture();
    });
}

HALCYN_C_EXPORT bool tarsel_client_is_diagnostic_capturing(const TarselClient* client) {
    return halcyn::cabi::guard(
        __func__, [&] { return client != nullptr && client->handle->is_diagnostic_capturing(); });
}

// Returns 0 for a null client and when there is no capture error; in both cases the buffer is not
// written. Otherwise the error text goes through copy_out and its result is returned.
HALCYN_C_EXPORT size_t tarsel_client_diagnostic_capture_error(const TarselClient* client,
                                                              char* buffer, size_t capacity) {
    return halcyn::cabi::guard(__func__, [&]() -> size_t {
        if (client == nullptr) return 0;
        const auto error = client->handle->diagnostic_capture_error();
        if (!error) return 0;
        return halcyn::cabi::copy_out(*error, buffer, capacity);
    });
}
