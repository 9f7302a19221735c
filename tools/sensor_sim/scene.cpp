/*
 * Tells what a beam in a given direction meets: a return with range and radial speed, or nothing.
 * The scenes hold only what they were built with and ignore the frame number, so the same
 * direction gives the same answer each time.
 */
#include "sensor_sim/scene.h"

#include <cmath>

namespace halcyn::sim {
namespace {

// A plane perpendicular to boresight: the beam's range and the radial part of the plane's
// motion both scale with the cosine between beam and boresight.
std::optional<Return> plane_return(float distance_m, float speed_mps, float azimuth_rad,
                                   float elevation_rad) {
    const float cosine = std::cos(elevation_rad) * std::cos(azimuth_rad);
    // Towards 90 degrees the division would run away, and beyond it the range would turn negative.
    // The limit lies at about 87 degrees and keeps the range below 20 times the distance.
    if (cosine <= 0.05f) return std::nullopt;
    // At 60 degrees off boresight the cosine is 0.5, so a plane at 10 m moving at 4 m/s returns 20
    // m and 2 m/s.
    return Return{distance_m / cosine, speed_mps * cosine, 1.0f};
}

class FlatWall final : public Scene {
  public:
    FlatWall(float distance, float speed) : distance_(distance), speed_(speed) {}
    std::optional<Return> sample(float az, float el, std::uint64_t) const override {
        return plane_return(distance_, speed_, az, el);
    }

  private:
    float distance_;
    float speed_;
};

class BoxBeforeWall final : public Scene {
  public:
    BoxBeforeWall(const BoxShape& box, float wall_distance, float wall_speed)
        : box_(box), wall_(wall_distance, wall_speed) {}
    std::optional<Return> sample(float az, float el, std::uint64_t frame) const override {
        // The limits belong to the box. Inside them the wall is not asked, even if it is nearer.
        if (az >= box_.azimuth_min_rad && az <= box_.azimuth_max_rad &&
            el >= box_.elevation_min_rad && el <= box_.elevation_max_rad) {
            return plane_return(box_.distance_m, box_.speed_mps, az, el);
        }
        return wall_.sample(az, el, frame);
    }

  private:
    BoxShape box_;
    FlatWall wall_;
};

class EmptySky final : public Scene {
  public:
    std::optional<Return> sample(float, float, std::uint64_t) const override {
        return std::nullopt;
    }
};

}  // namespace

std::shared_ptr<const Scene> flat_wall(float distance_m, float speed_mps) {
    return std::make_shared<FlatWall>(distance_m, speed_mps);
}

std::shared_ptr<const Scene> box_before_wall(const BoxShape& box, float wall_distance_m,
                                             float wall_speed_mps) {
    return std::make_shared<BoxBeforeWall>(box, wall_distance_m, wall_speed_mps);
}

std::shared_ptr<const Scene> empty_sky() {
    return std::make_shared<EmptySky>();
}

}  // namespace halcyn::sim
