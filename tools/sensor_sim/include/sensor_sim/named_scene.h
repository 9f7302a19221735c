#pragma once
// The scenes the command-line tools offer by name.
#include <memory>
#include <string_view>

#include "sensor_sim/scene.h"

namespace halcyn::sim {

// "wall": a flat wall 10 m ahead moving away at 1 m/s; "box": a box 6 m ahead closing at
// 2 m/s before a still wall at 12 m; "sky": nothing in range. Null for any other name.
std::shared_ptr<const Scene> scene_by_name(std::string_view name);

}  // namespace halcyn::sim
