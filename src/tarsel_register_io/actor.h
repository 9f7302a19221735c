#pragma once
// The register-IO actor task.
#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>

#include "request.h"

namespace halcyn::register_io::detail {

// Starts the actor on a strand of `executor`. It serves `link`'s queue until the last
// handle is gone.
void start_actor(const asio::any_io_executor& executor, std::shared_ptr<ActorLink> link,
                 std::string target_addr);

}  // namespace halcyn::register_io::detail
