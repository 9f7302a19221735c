#pragma once
// The object behind the C interface's opaque client handle (`TarselClient*` in
// halcyn/client.h), shared by the client's C function families.
#include <memory>

#include "tarsel_client/client_handle.h"

struct TarselClient {
    std::unique_ptr<halcyn::client::ClientHandle> handle;
};
