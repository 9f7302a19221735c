/*
 * Maps a fixed set of names to ready-made scenes, and answers null for an unknown name.
 */
#include "sensor_sim/named_scene.h"

namespace halcyn::sim {

std::shared_ptr<const Scene> scene_by_name(std::string_view name) {
    if (name == "wall") return flat_wall(10.0f, 1.0f);
    if (name == "box") return box_before_wall({}, 12.0f, 0.0f);
    if (name == "sky") return empty_sky();
    return nullptr;
}

}  // namespace halcyn::sim
