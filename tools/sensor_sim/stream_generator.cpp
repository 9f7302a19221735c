/*
 * Synthesizes the datagrams a sensor would send while sweeping a scene, one frame per next_frame
 * call. Each frame is a heartbeat with ramp 0 embedded, followed by the other ramps, whose peaks
 * come from sampling the scene and turning range and speed into beat frequencies. Requested faults
 * are applied as the list is built, and garbage is mixed in last. Settings take effect through
 * apply_settings, which must run before any ramp is made because it derives the frame size, the
 * period and the mirror geometry. Frame counters, sequence numbers and the random engine persist
 * between calls, so output depends on the call history.
 */
#include "sensor_sim/stream_generator.h"

#include <algorithm>
#include <cmath>

#include "halcyn_core/bytes.h"
#include "halcyn_types/sensor_state.h"
#include "halcyn_types/snapshot.h"
#include "tarsel_dsp/constants.h"
#include "tarsel_interface_contract/datagram_header.h"
#include "tarsel_interface_contract/opcodes.h"

namespace halcyn::sim {
namespace {

namespace hb = contract::heartbeat_offset;
namespace pk = contract::peaks_offset;

// About 61,035 Hz per bin; write_peak divides a beat frequency by this to get its position in the
// spectrum.
constexpr double kBinHz = 250e6 / 4096.0;  // FFT bin width
constexpr std::uint64_t kRampNs = kRampPeriodNs;
// encoder_for_column divides by this, and ramp_payload undoes it as 2 * 0.001 degrees per count,
// so the two must change together. An azimuth of 10 degrees is 5000 counts.
constexpr double kEncoderDeg = 0.002;  // optical degrees per encoder count

Datagram make_datagram(std::uint8_t opcode, std::uint16_t seq,
                       std::span<const std::uint8_t> payload) {
    contract::HeaderFields header;
    header.seq = seq;
    return contract::build_datagram(opcode, header.encode(), payload);
}

bool contains(const std::vector<std::uint16_t>& list, std::uint16_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

StreamGenerator::StreamGenerator(SensorSettings settings, std::shared_ptr<const Scene> scene,
                                 SignalModel signal, std::uint64_t seed,
                                 std::uint64_t first_frame_counter,
                                 std::uint64_t start_time_seconds)
    : settings_(settings),
      scene_(std::move(scene)),
      signal_(signal),
      rng_(seed),
      frame_counter_(first_frame_counter),
      start_ns_(start_time_seconds * 1'000'000'000ull) {
    // Runs in the body because it builds a heartbeat from the settings and counters, which must be
    // initialized by then.
    apply_settings();
}

// Only the settings and what is derived from them change; the frame counter, sequence numbers and
// random engine carry on from where they were.
void StreamGenerator::reconfigure(const SensorSettings& settings) {
    settings_ = settings;
    apply_settings();
}

void StreamGenerator::apply_settings() {
    // The settings are encoded into a heartbeat and decoded again, so the generator works from the
    // same decoded state a receiver would get. The mirror table and parameters below are built
    // from state_, so this step comes first.
    state_ = types::decode_snapshot(types::snapshot_from_heartbeat(heartbeat_payload()));
    peaks_per_frame_ = state_.peaks_per_frame;
    // A decoded rate of zero would make the period division meaningless, so 10 fps stands in,
    // giving 100,000,000 ns.
    const double fps = state_.sdl.frame_rate_fps > 0 ? state_.sdl.frame_rate_fps : 10.0;
    frame_period_ns_ = static_cast<std::uint64_t>(std::llround(1e9 / fps));
    dsp_settings_ = dsp::DspSettings{};
    dsp_settings_.elevation_fov_rad = settings_.elevation_fov_deg * dsp::kDegToRad;
    dsp_settings_.vel_corr_factor = settings_.vel_corr_factor;
    mirror_lut_ = dsp::mirror_lut_for_state(state_);
    mirror_params_ = dsp::MirrorParams::from_state(state_);
}

HalcynSensorState StreamGenerator::sensor_state() const {
    return types::decode_snapshot(types::snapshot_from_heartbeat(heartbeat_payload()));
}

std::uint8_t StreamGenerator::mirror_direction() const {
    // The lowest bit of the frame counter picks the direction: even frames give 0, odd frames 1.
    // The starting counter therefore decides which way the first sweep goes.
    return settings_.alternate_mirror_direction ? static_cast<std::uint8_t>(frame_counter_ & 1u)
                                                : 0;
}

std::uint64_t StreamGenerator::frame_start_ns() const {
    return start_ns_ + frames_generated_ * frame_period_ns_;
}

// Column `column` of the sweep, in sweep order. A forward sweep starts at the left edge
// (positive azimuth), a reverse sweep at the right edge, so that a column's azimuth index
// always grows from left to right.
std::int16_t StreamGenerator::encoder_for_column(std::uint32_t column) const {
    // A column takes 32 ramps: 16 elevation groups, each with an up and a down ramp. With 160
    // ramps, a 40 degree field centred on 0 has 5 columns 10 degrees apart; column 0 lies at +20
    // degrees (10000 counts) going forward and at -20 (-10000) in reverse. The inner min keeps the
    // unsigned subtraction from wrapping.
    const std::uint32_t columns = std::max<std::uint32_t>(peaks_per_frame_ / 32, 1);
    const std::uint32_t index =
        mirror_direction() == 1 ? columns - 1 - std::min(column, columns - 1) : column;
    const double hfov = settings_.hfov_raw * 0.1;
    const double center = settings_.hfov_center_raw * 0.1;
    // Dividing by columns - 1 puts the first and last columns exactly on the edges; a single
    // column gets step 0 and sits on the left edge.
    const double step = columns > 1 ? hfov / (columns - 1) : 0.0;
    const double azimuth_deg = center + hfov / 2 - step * index;
    return static_cast<std::int16_t>(std::lround(azimuth_deg / kEncoderDeg));
}

void StreamGenerator::write_peak(std::uint8_t* record, std::optional<double> beat_hz,
                                 float amplitude) {
    const double noise = signal_.noise_level;
    // The record holds the scaled noise level at byte 0, the bin at byte 2 and three 32-bit
    // samples from byte 4. The noise level is written before the branch because both kinds of peak
    // need it.
    le::store<std::uint16_t>(
        record, static_cast<std::uint16_t>(std::clamp(std::lround(noise * 768), 0l, 65535l)));
    if (!beat_hz) {
        write_noise_peak(record);
        return;
    }
    double position = *beat_hz / kBinHz;
    // Negative beats land in the upper half of the spectrum, as in a complex FFT: a position of
    // -10 becomes 4086.
    if (position < 0) position += 4096.0;
    long bin = std::lround(position);
    if (bin >= 4096) bin -= 4096;
    const double delta = position - static_cast<double>(bin);
    std::normal_distribution<double> jitter(1.0, 0.03);
    // The SNR is a power ratio in decibels, so 20 dB lifts the peak to 100 times the noise before
    // amplitude and jitter. The floor of 0.5 stops a rare low draw from erasing it.
    const double peak = noise * std::pow(10.0, signal_.peak_snr_db / 10.0) * amplitude *
                        std::max(0.5, jitter(rng_));
    const double two_sigma_sq = 2.0 * signal_.peak_width_bins * signal_.peak_width_bins;
    // Samples a Gaussian around the true position, so the neighbours reveal the fraction of a bin.
    // At position 100.25 the sample at bin 101 is 0.75 away and the one at 99 is 1.25 away, so the
    // upper is larger. The clamp keeps each sample nonzero and within 32 bits.
    auto sample = [&](double offset) {
        const double value = peak * std::exp(-(offset - delta) * (offset - delta) / two_sigma_sq);
        return static_cast<std::uint32_t>(std::clamp(std::llround(value), 1ll, 0xFFFFFFFFll));
    };
    le::store<std::uint16_t>(record + 2, static_cast<std::uint16_t>(bin));
    le::store<std::uint32_t>(record + 4, sample(-1.0));
    le::store<std::uint32_t>(record + 8, sample(0.0));
    le::store<std::uint32_t>(record + 12, sample(1.0));
}

// An empty beam still reports the strongest bin of its noise: weak, at a random place.
void StreamGenerator::write_noise_peak(std::uint8_t* record) {
    // The bounds keep both neighbouring bins inside 0 to 4095. Bytes 0 and 1 already hold the
    // noise level from write_peak.
    std::uniform_int_distribution<int> bin(2, 4094);
    const double level = signal_.noise_level * std::pow(10.0, signal_.sky_snr_db / 10.0);
    // Neighbours get less than the centre level, so the middle sample remains the peak.
    std::uniform_real_distribution<double> spread(0.3, 0.9);
    le::store<std::uint16_t>(record + 2, static_cast<std::uint16_t>(bin(rng_)));
    le::store<std::uint32_t>(record + 4, static_cast<std::uint32_t>(level * spread(rng_)));
    le::store<std::uint32_t>(record + 8, static_cast<std::uint32_t>(level));
    le::store<std::uint32_t>(record + 12, static_cast<std::uint32_t>(level * spread(rng_)));
}

contract::PeaksMessage StreamGenerator::ramp_payload(std::uint16_t ramp_count) {
    contract::PeaksMessage message;
    std::uint8_t* raw = message.raw.data();
    const std::uint64_t t = frame_start_ns() + ramp_count * kRampNs;
    message.set_timestamp(t / 1'000'000'000ull, static_cast<std::uint32_t>(t % 1'000'000'000ull));
    // Ramp 75 belongs to pair 37, hence group 5, in column 2, and is odd, so it is a down ramp.
    // Both ramps of a pair share column and group and therefore look in the same direction.
    const std::uint32_t pair = ramp_count / 2;
    const std::uint32_t column = ramp_count / 32;
    const std::uint8_t group = static_cast<std::uint8_t>(pair % 16);
    const std::uint8_t direction = mirror_direction();
    const std::int16_t encoder = encoder_for_column(column);
    le::store<std::uint16_t>(raw + pk::kRampCount, ramp_count);
    raw[pk::kRampType] = static_cast<std::uint8_t>(ramp_count & 1u);
    le::store<std::int16_t>(raw + pk::kEncoder, encoder);
    raw[pk::kElevationGroup] = group;
    raw[pk::kMirrorDir] = direction;

    // The mirror's own motion adds Doppler that the pipeline later removes.
    double mirror_speed = 0.0;
    if (settings_.mirror_doppler) {
        // block_geometry is handed this message, so the ramp count, encoder, group and direction
        // have to be stored before this point. When no correction applies, mirror_speed stays 0.
        dsp::PeakPairBlock block;
        block.mirror_direction = direction;
        block.up_message = message;
        const auto geometry =
            dsp::block_geometry(block, dsp_settings_, state_, mirror_lut_, mirror_params_);
        if (geometry.correction_applies) mirror_speed = geometry.speed_correction;
    }

    const double bandwidth = settings_.chirp_bandwidth_mhz * 1e6;
    const double azimuth = 2.0 * (encoder * 0.001) * dsp::kDegToRad;
    const double fov = settings_.elevation_fov_deg * dsp::kDegToRad;
    std::normal_distribution<double> range_noise(0.0, signal_.range_noise_m);
    std::normal_distribution<double> speed_noise(0.0, signal_.speed_noise_mps);
    const bool up = (ramp_count & 1u) == 0;
    for (std::size_t channel = 0; channel < contract::kPeakChannels; ++channel) {
        std::uint8_t* record = raw + pk::kPeaks + contract::kPeakRecordSize * channel;
        // Groups step by 2 rows and channels by 32: group 5, channel 3 gives row 106. Rows are
        // always even and at most 254, so dividing by 254 spans the field from +fov/2 at row 0 to
        // -fov/2 at row 254.
        const unsigned row = (2u * group + 32u * channel) % 256u;
        const double elevation = fov / 2 - row * fov / 254.0;
        const auto hit = scene_->sample(static_cast<float>(azimuth), static_cast<float>(elevation),
                                        frame_counter_);
        if (!hit) {
            write_peak(record, std::nullopt, 0.0f);
            continue;
        }
        // With a noise setting of zero the draw is skipped, which leaves the scene's value exact
        // and the random engine untouched.
        const double range = hit->range_m + (signal_.range_noise_m > 0 ? range_noise(rng_) : 0.0);
        const double speed =
            hit->speed_mps + mirror_speed + (signal_.speed_noise_mps > 0 ? speed_noise(rng_) : 0.0);
        // The up chirp sees range beat + Doppler, the down chirp Doppler - range beat.
        const double range_beat = 2.0 * range * bandwidth / dsp::kRangeScaleM;
        const double doppler = speed / dsp::kHalfWavelengthM;
        // With a 5 MHz range beat and 1 MHz Doppler, the up ramp gets 6 MHz (bin 98) and the down
        // ramp -4 MHz, which wraps to bin 4030. Half their sum gives back the Doppler, half their
        // difference the range beat.
        write_peak(record, up ? doppler + range_beat : doppler - range_beat, hit->amplitude);
    }
    return message;
}

// Must depend only on the settings and counters, never on state_ or peaks_per_frame_, because
// apply_settings derives those from this payload. The embedded ramp is left for next_frame to fill
// in.
contract::HeartbeatMessage StreamGenerator::heartbeat_payload() const {
    contract::HeartbeatMessage heartbeat;
    std::uint8_t* raw = heartbeat.raw.data();
    le::store<std::uint32_t>(raw + hb::kSerialNumber, settings_.serial_number);
    raw[hb::kProductId] = settings_.product_id;
    raw[hb::kFpgaVersion] = 1;
    raw[hb::kFpgaVersion + 1] = 5;
    raw[hb::kFpgaVersion + 2] = 6;
    raw[hb::kMcuVersion] = 2;
    raw[hb::kMcuVersion + 1] = 1;
    raw[hb::kMcuVersion + 2] = 0;
    le::store<std::uint32_t>(raw + hb::kHardwareHealth, 0x1F);
    raw[hb::kPowerHealth] = 0x07;
    for (std::size_t offset :
         {hb::kMirroxBoardTemp, hb::kPelluxBoardTemp, hb::kPicTemp, hb::kSoaTemp, hb::kAdcTemp})
        le::store<std::int16_t>(raw + offset, 35 * 16);
    le::store<std::uint16_t>(raw + hb::kLlFom, 12);
    le::store<std::uint16_t>(raw + hb::kLlFomSmoothed, 10);
    le::store<std::uint16_t>(raw + hb::kLoPowerMon, 512);
    le::store<std::uint16_t>(raw + hb::kFpgaTemp, 40'000);  // about 34.85 C
    raw[hb::kDeviceState] = settings_.device_state;
    raw[hb::kFrameRate] = settings_.frame_rate_raw;
    le::store<std::uint16_t>(raw + hb::kHfov, settings_.hfov_raw);
    le::store<std::int16_t>(raw + hb::kHfovCenter, settings_.hfov_center_raw);
    raw[hb::kRampBandwidth] = settings_.ramp_bandwidth_raw;
    raw[hb::kRampLength] = 2;  // 16.384 us
    raw[hb::kSdlStatus] = settings_.msg_status;
    le::store<std::uint16_t>(raw + hb::kChirpBandwidth, settings_.chirp_bandwidth_mhz);
    le::store<std::int16_t>(raw + hb::kReflectancePoly + 4, 1000);  // P(r) = r^2
    for (std::size_t i = 0; i < contract::kReflectanceChannelScales; ++i)
        le::store<std::int16_t>(raw + hb::kReflectanceChannelScales + 2 * i, 1000);
    le::store<std::uint64_t>(raw + hb::kTotalFrameCount, frame_counter_);
    le::store<std::uint64_t>(raw + hb::kTotalRampCount, total_ramps_);
    le::store<std::uint32_t>(raw + hb::kMcuCyclesCounter,
                             static_cast<std::uint32_t>(frames_generated_ * 1000));
    return heartbeat;
}

std::vector<Datagram> StreamGenerator::next_frame(const FrameFaults& faults) {
    std::vector<Datagram> out;
    out.reserve(peaks_per_frame_ + faults.garbage_datagrams + 1);

    contract::HeartbeatMessage heartbeat = heartbeat_payload();
    const contract::PeaksMessage ramp0 = ramp_payload(0);
    std::copy(ramp0.raw.begin(), ramp0.raw.end(), heartbeat.raw.begin() + hb::kEmbeddedRamp);
    // The number is taken even if the heartbeat is then lost, so the receiver sees a gap. Ramp 0
    // travels only inside the heartbeat and is lost with it.
    const std::uint16_t heartbeat_seq = heartbeat_seq_++;
    if (!faults.lose_heartbeat)
        out.push_back(
            make_datagram(contract::opcode::kHeartbeatMessage, heartbeat_seq, heartbeat.raw));

    // A pause uses up no ramp sequence numbers, so unlike a loss it leaves no gap in them.
    if (!faults.ramps_paused) {
        for (std::uint32_t n = 1; n < peaks_per_frame_; ++n) {
            const auto ramp_count = static_cast<std::uint16_t>(n);
            const contract::PeaksMessage ramp = ramp_payload(ramp_count);
            // Payload and sequence number are produced before the loss check: a lost ramp leaves a
            // gap, and later ramps still get the same random draws. A duplicate repeats the
            // datagram with its sequence number.
            const std::uint16_t seq = dsp_seq_++;
            if (contains(faults.lost_ramps, ramp_count)) continue;
            out.push_back(make_datagram(contract::opcode::kPeaksMessage, seq, ramp.raw));
            if (contains(faults.duplicated_ramps, ramp_count)) out.push_back(out.back());
        }
        // Swap a ramp with its successor, by ramp count.
        for (std::uint16_t ramp_count : faults.swapped_ramps) {
            auto is_ramp = [](std::uint16_t count) {
                // The size is compared first, so the ramp count is read only from datagrams long
                // enough to hold it.
                return [count](const Datagram& d) {
                    return d.size() == contract::kHeaderSize + contract::kPeaksPayloadSize + 2 &&
                           le::load<std::uint16_t>(&d[contract::kHeaderSize + pk::kRampCount]) ==
                               count;
                };
            };
            auto a = std::find_if(out.begin(), out.end(), is_ramp(ramp_count));
            auto b = std::find_if(out.begin(), out.end(),
                                  is_ramp(static_cast<std::uint16_t>(ramp_count + 1)));
            // Nothing is swapped if either ramp is absent, for instance lost or past the end of
            // the frame. Swaps apply in turn to current positions: listing 5 and 6 turns 5, 6, 7
            // into 7, 5, 6.
            if (a != out.end() && b != out.end()) std::iter_swap(a, b);
        }
    }

    std::uniform_int_distribution<std::size_t> length(1, 40);
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t i = 0; i < faults.garbage_datagrams; ++i) {
        // A length of at least 1 makes the write to garbage[0] valid.
        Datagram garbage(length(rng_));
        for (auto& b : garbage) b = static_cast<std::uint8_t>(byte(rng_));
        garbage[0] = 0x0e;  // not an opcode of the contract
        // Rebuilt for each insertion because the list grows; the upper bound is inclusive, so
        // garbage may also land at the very end.
        std::uniform_int_distribution<std::size_t> where(0, out.size());
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(where(rng_)), std::move(garbage));
    }

    // The counters move only after the whole frame is built, since its timestamps, mirror
    // direction and heartbeat all read them. They advance by a full frame whatever faults were
    // requested.
    ++frames_generated_;
    ++frame_counter_;
    total_ramps_ += peaks_per_frame_;
    return out;
}

}  // namespace halcyn::sim
