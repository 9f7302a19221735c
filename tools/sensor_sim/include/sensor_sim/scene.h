#pragma once
// What the simulated sensor looks at: for every beam direction, the range and radial speed
// of the surface it hits, or nothing (open sky).
#include <cstdint>
#include <memory>
#include <optional>

namespace halcyn::sim {

struct Return {
    float range_m = 0.0f;    // along the beam, from the sensor datum
    float speed_mps = 0.0f;  // radial, positive moving away from the sensor
    float amplitude = 1.0f;  // relative peak strength (1 = the sensor's nominal SNR)
};

class Scene {
  public:
    virtual ~Scene() = default;
    // The surface hit by the beam at (azimuth, elevation) radians (azimuth positive to the
    // left, elevation positive up) during frame `frame`, or none.
    virtual std::optional<Return> sample(float azimuth_rad, float elevation_rad,
                                         std::uint64_t frame) const = 0;
};

// A flat wall facing the sensor at `distance_m` along boresight, moving along boresight at
// `speed_mps`: a beam at (az, el) sees range d / (cos el cos az) and radial speed
// v cos el cos az.
std::shared_ptr<const Scene> flat_wall(float distance_m, float speed_mps);

// A box in front of the wall: beams whose angles fall inside the box's angular extent see
// the box's front face (a plane at `distance_m`) moving at its own speed.
struct BoxShape {
    float distance_m = 6.0f;
    float speed_mps = -2.0f;
    float azimuth_min_rad = -0.1f, azimuth_max_rad = 0.1f;
    float elevation_min_rad = -0.08f, elevation_max_rad = 0.08f;
};
std::shared_ptr<const Scene> box_before_wall(const BoxShape& box, float wall_distance_m,
                                             float wall_speed_mps);

// Nothing in range: every channel reports only a noise peak.
std::shared_ptr<const Scene> empty_sky();

}  // namespace halcyn::sim
