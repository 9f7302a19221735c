// C face of the client's background-noise calibration: the sensor brought to Idle for it,
// the box's default whitening weights, and their refinement against the captured
// background. Each blocks until done; a failure is logged with its causes.
#include <cstdint>
#include <optional>

#include "client_c_handle.h"
#include "halcyn/client.h"
#include "halcyn_core/c_boundary.h"
#include "halcyn_core/log.h"
#include "tarsel_client/client_handle.h"

namespace {

constexpr const char* kTarget = "tarsel_client::cbind::client_cpp";

bool logged(const char* function, const halcyn::Result<>& result) {
    if (result) return true;
    HLOG_ERROR(kTarget, "{}: {}", function, result.error().full());
    return false;
}

}  // namespace

HALCYN_C_EXPORT bool tarsel_client_ensure_idle_for_calibration(TarselClient* client) {
    return halcyn::cabi::guard(__func__, [&] {
        if (client == nullptr) return false;
        return logged(__func__, client->handle->ensure_idle_for_calibration());
    });
}

HALCYN_C_EXPORT bool tarsel_client_apply_default_background_noise(TarselClient* client) {
    return halcyn::cabi::guard(__func__, [&] {
        if (client == nullptr) return false;
        return logged(__func__, client->handle->apply_default_background_noise());
    });
}

HALCYN_C_EXPORT bool tarsel_client_refine_background_noise(TarselClient* client,
                                                           uint32_t iterations) {
    return halcyn::cabi::guard(__func__, [&] {
        if (client == nullptr) return false;
        // 0 leaves the count to the procedure.
        const auto count = iterations == 0 ? std::nullopt : std::optional<uint32_t>(iterations);
        return logged(__func__, client->handle->refine_background_noise(count));
    });
}
