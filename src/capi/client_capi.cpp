// C face of the client: thin wrappers over the client handle that check pointers, call,
// and turn errors into the documented sentinel results and log lines.
#include <algorithm>
#include <cstring>
#include <memory>

#include "client_c_handle.h"
#include "halcyn/client.h"
#include "halcyn_core/c_boundary.h"
#include "halcyn_core/log.h"
#include "halcyn_types/frame.h"
#include "tarsel_client/client_handle.h"
#include "tarsel_config/c_handle.h"

namespace {

// Log target for the error lines in this file. The calibration and diagnostics files repeat the
// same string, so the client's C functions log under one target; changing it in one place splits
// them.
constexpr const char* kTarget = "tarsel_client::cbind::client_cpp";

}  // namespace

// The result is a heap wrapper that the caller owns and must give back to tarsel_client_free. It
// is built only after create() succeeded, because the other functions test the client pointer but
// not the handle inside it.
HALCYN_C_EXPORT TarselClient* tarsel_client_new(const TarselConfig* config) {
    // The return type is spelled out because nullptr and TarselClient* would otherwise be deduced
    // as two different types.
    return halcyn::cabi::guard(__func__, [&]() -> TarselClient* {
        if (config == nullptr) {
            HLOG_ERROR(kTarget, "tarsel_client_new: null config");
            return nullptr;
        }
        auto handle = halcyn::client::ClientHandle::create(config->config);
        if (!handle) {
            HLOG_ERROR(kTarget, "tarsel_client_new: {}", handle.error().text());
            return nullptr;
        }
        return new TarselClient{std::move(*handle)};
    });
}

// Deleting the wrapper also destroys the client handle through its unique_ptr. A null client is
// fine, since delete ignores null.
HALCYN_C_EXPORT void tarsel_client_free(TarselClient* client) {
    halcyn::cabi::guard(__func__, [&] { delete client; });
}

HALCYN_C_EXPORT bool tarsel_client_start(TarselClient* client) {
    return halcyn::cabi::guard(__func__, [&] {
        if (client == nullptr) return false;
        if (auto started = client->handle->start(); !started) {
            HLOG_ERROR(kTarget, "tarsel_client_start: {}", started.error().text());
            return false;
        }
        return true;
    });
}

HALCYN_C_EXPORT void tarsel_client_stop(TarselClient* client) {
    halcyn::cabi::guard(__func__, [&] {
        if (client != nullptr) client->handle->stop();
    });
}

// A null client counts as not running, so false alone does not prove that a client exists.
HALCYN_C_EXPORT bool tarsel_client_is_running(const TarselClient* client) {
    return halcyn::cabi::guard(__func__,
                               [&] { return client != nullptr && client->handle->is_running(); });
}

// Moves a received frame into the handle as its current frame, which tarsel_client_frame_meta and
// tarsel_client_frame_points then read. On false nothing is replaced, so those two keep answering
// from the previous frame.
HALCYN_C_EXPORT bool tarsel_client_try_receive_frame(TarselClient* client) {
    return halcyn::cabi::guard(__func__, [&] {
        if (client == nullptr) return false;
        auto frame = client->handle->try_receive_frame();
        if (!frame) return false;
        client->handle->set_current_frame(std::move(*frame));
        return true;
    });
}

HALCYN_C_EXPORT HalcynFrameMeta tarsel_client_frame_meta(const TarselClient* client) {
    return halcyn::cabi::guard(__func__, [&] {
        // With no client or no current frame the caller gets the default record; there is no
        // separate error signal.
        if (client == nullptr || !client->handle->current_frame()) {
            return halcyn::types::default_frame_meta();
        }
        return halcyn::types::frame_meta(*client->handle->current_frame());
    });
}

HALCYN_C_EXPORT int64_t tarsel_client_frame_points(const TarselClient* client, HalcynPoint* points,
                                                   size_t capacity) {
    return halcyn::cabi::guard(__func__, [&]() -> int64_t {
        if (client == nullptr || !client->handle->current_frame()) return -1;
        // A null buffer is accepted only together with capacity 0, in which case the count below
        // is 0.
        if (points == nullptr && capacity != 0) return -1;
        const auto& source = client->handle->current_frame()->points;
        // Capacity 100 against 250 points copies and returns 100; capacity 500 copies and returns
        // 250. A result equal to the capacity can therefore mean that points were left out.
        const std::size_t count = std::min(capacity, source.size());
        // The count test keeps null pointers away from memcpy, which does not allow them even for
        // zero bytes.
        if (count > 0) std::memcpy(points, source.data(), count * sizeof(HalcynPoint));
        return static_cast<int64_t>(count);
    });
}

HALCYN_C_EXPORT bool tarsel_client_get_sensor_state(const TarselClient* client,
                                                    HalcynSensorState* state) {
    return halcyn::cabi::guard(__func__, [&] {
        // On false the caller's record is left untouched.
        if (client == nullptr || state == nullptr) return false;
        *state = client->handle->sensor_state();
        return true;
    });
}

HALCYN_C_EXPORT bool tarsel_client_get_time_sync_state(const TarselClient* client,
                                                       HalcynTimeSyncState* state) {
    return halcyn::cabi::guard(__func__, [&] {
        if (client == nullptr || state == nullptr) return false;
        *state = client->handle->time_sync_state();
        return true;
    });
}

// False stands for both a null client, which is not logged, and a failed wait, which is.
HALCYN_C_EXPORT bool tarsel_client_wait_for_heartbeat(TarselClient* client) {
    return halcyn::cabi::guard(__func__, [&] {
        if (client == nullptr) return false;
        if (auto seen = client->handle->wait_for_heartbeat(); !seen) {
            HLOG_ERROR(kTarget, "tarsel_client_wait_for_heartbeat: {}", seen.error().full());
            return false;
        }
        return true;
    });
}
