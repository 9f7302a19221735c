// Names, texts and raw-value conversions of ProductId, SdlStatus and SyncQuality.
#include "halcyn_types/enums.h"

#include <array>

#include <fmt/format.h>

namespace halcyn::types {

namespace {

// One row per product. The two optional texts decide the form of device_id(): a short code is
// joined with the serial number, a fixed device id is used alone.
struct ProductInfo {
    ProductId id;
    std::string_view name;
    std::string_view display;
    std::string_view short_code;  // empty: no short code
    std::string_view device_id;   // fixed device id of the simulators, empty otherwise
};

// Unknown has to stay the first row, because product_info() falls back to kProducts[0].
constexpr std::array<ProductInfo, 10> kProducts{{
    {ProductId::Unknown, "Unknown", "Unknown", "", ""},
    {ProductId::Osprel, "Osprel", "Osprel", "OSL", ""},
    {ProductId::Brandel, "Brandel", "Brandel", "BRN", ""},
    {ProductId::TarselBenchtop, "TarselBenchtop", "Tarsel Benchtop", "TSL-BT", ""},
    {ProductId::Tarsel30, "Tarsel30", "Tarsel 30", "TSL-30", ""},
    {ProductId::VivadoSimulator, "VivadoSimulator", "Vivado Simulator", "", "SIM-VIVADO"},
    {ProductId::VerilatorSimulator, "VerilatorSimulator", "Verilator Simulator", "",
     "SIM-VERILATOR"},
    {ProductId::XceliumSimulator, "XceliumSimulator", "Xcelium Simulator", "", "SIM-XCELIUM"},
    {ProductId::IsaacSim, "IsaacSim", "Isaac Sim", "", "SIM-ISAAC"},
    {ProductId::SoftwareSimulator, "SoftwareSimulator", "Software Simulator", "", "SIM-SW"},
}};

// Searches by id because the values have a gap between 4 and 250 and cannot index the table. The
// reference points into static data and stays valid for the whole run.
const ProductInfo& product_info(ProductId id) {
    for (const auto& info : kProducts)
        if (info.id == id) return info;
    return kProducts[0];
}

// The position of a row is its SdlStatus value, while msg_status holds the separate wire code.
struct StatusInfo {
    std::string_view name;
    std::string_view display;
    std::string_view meaning;
    int msg_status;  // wire code it maps from, -1 for client-side statuses
};

// Indexed by the SdlStatus value, which is contiguous.
constexpr std::array<StatusInfo, kSdlStatusCount> kStatuses{{
    {"Unknown", "Unknown",
     "Unrecognised or default wire status; not returned by send/poll in normal operation.", -1},
    {"Idle", "Idle", "No SDL command in flight.", -1},
    {"Pending", "Sending...", "Sent, awaiting heartbeat confirmation.", -1},
    {"Applied", "Applied", "The sensor confirmed the command.", 3},
    {"BadFovCenterCombo", "Rejected — bad FOV/center combination",
     "FOV and centre combination not valid.", 4},
    {"InvalidParameter", "Rejected — invalid parameter", "A parameter out of range.", 5},
    {"InvalidStateTransition", "Rejected — invalid state transition",
     "Transition not permitted from the current state.", 6},
    {"MissingCalibration", "Rejected — missing calibration", "Calibration data missing.", 7},
    {"UnableToCalibrate", "Rejected — unable to calibrate", "Calibration attempted but failed.", 8},
    {"ParseError", "Rejected — SDL parse error", "Sensor could not parse the message.", 14},
    {"ApplicationError", "Rejected — SDL application error", "Parsed but failed to apply.", 15},
    {"FovFpsError", "FOV/FPS combination out of range", "Exceeds hardware limits; not sent.", -1},
    {"CommandBuildFailed", "Failed — could not build command", "Command could not be constructed.",
     -1},
    {"PreviousCommandPending", "Busy — previous command still pending confirmation",
     "Wait for the previous command.", -1},
    {"SendFailed", "Send failed — check logs", "The UDP send failed.", -1},
    {"Timeout", "Timed out — no heartbeat response", "No confirmation within the timeout.", -1},
    {"MaxRetriesExceeded", "Failed — could not confirm after max retries",
     "Retransmitted the maximum number of times.", -1},
    {"StreamReset", "Stream reset — confirmation invalidated",
     "Heartbeat frame counter jumped backwards.", -1},
    {"MessageReadyForMcu", "Ready — message queued for MCU", "Received, ready for MCU processing.",
     1},
    {"ValidMessageParsed", "Not applied — valid message, requested change not applied",
     "Parsed, change not applied.", 2},
    {"ObserverOnly", "Unavailable — client is in observer-only mode",
     "Observer-only client; nothing sent.", -1},
}};

// Reads by position, so a new status needs its row at the matching index. A value past the table,
// such as 21 from a cast, gets row 0, which reads as Unknown without a wire code.
const StatusInfo& status_info(SdlStatus status) {
    const auto index = static_cast<std::size_t>(status);
    return index < kStatuses.size() ? kStatuses[index] : kStatuses[0];
}

}  // namespace

// Tells a real 0 from an unrecognised value: 0 returns Unknown, 7 returns nullopt.
std::optional<ProductId> known_product_id(std::uint8_t raw) {
    for (const auto& info : kProducts)
        if (static_cast<std::uint8_t>(info.id) == raw) return info.id;
    return std::nullopt;
}

// Here 0 and unrecognised values look the same; use known_product_id() where the difference
// matters.
ProductId product_id_from_raw(std::uint8_t raw) {
    return known_product_id(raw).value_or(ProductId::Unknown);
}

std::string_view product_id_name(ProductId id) {
    return product_info(id).name;
}

std::string_view product_display_name(ProductId id) {
    return product_info(id).display;
}

// An empty table text becomes nullopt, so callers need not test for an empty code.
std::optional<std::string_view> product_short_code(ProductId id) {
    const auto code = product_info(id).short_code;
    if (code.empty()) return std::nullopt;
    return code;
}

// Tests a range and does not consult kProducts, so a product added to the enum and the table also
// needs this bound changed.
bool is_real_product(std::uint8_t raw) {
    return raw >= 1 && raw <= 4;
}

// The same holds for this range; 255 lies outside it and counts as neither real nor simulated.
bool is_simulator(std::uint8_t raw) {
    return raw >= 250 && raw <= 254;
}

std::string device_id(std::uint8_t product_id_raw, std::uint32_t serial_number) {
    const auto& info = product_info(product_id_from_raw(product_id_raw));
    // The width of 3 is a minimum: serial 5 of Tarsel30 gives "TSL-30-005", and serial 12345 is
    // printed in full.
    if (!info.short_code.empty()) return fmt::format("{}-{:03}", info.short_code, serial_number);
    // The serial number is ignored here, so all instances of one simulator share an id.
    if (!info.device_id.empty()) return std::string(info.device_id);
    return "Unknown";
}

// The row found gives the status: wire code 14 sits at index 9, which is ParseError. The argument
// is unsigned and cannot match the -1 rows, so 255 ends as Unknown.
SdlStatus from_msg_status(std::uint8_t msg_status) {
    for (std::size_t i = 0; i < kStatuses.size(); ++i)
        if (kStatuses[i].msg_status == msg_status) return static_cast<SdlStatus>(i);
    return SdlStatus::Unknown;
}

// Reverses from_msg_status() for rows with a wire code: ParseError has the value 9 but returns 14.
// Out-of-range statuses resolve to the Unknown row and return nullopt.
std::optional<std::uint8_t> to_msg_status(SdlStatus status) {
    const int code = status_info(status).msg_status;
    if (code < 0) return std::nullopt;
    return static_cast<std::uint8_t>(code);
}

// Expects the enum value, not the wire code: 14 is SendFailed here but ParseError in
// from_msg_status().
std::optional<SdlStatus> sdl_status_from_raw(std::uint8_t raw) {
    if (raw >= kSdlStatusCount) return std::nullopt;
    return static_cast<SdlStatus>(raw);
}

std::string_view sdl_status_name(SdlStatus status) {
    return status_info(status).name;
}

std::string_view sdl_status_display(SdlStatus status) {
    return status_info(status).display;
}

std::string_view sdl_status_meaning(SdlStatus status) {
    return status_info(status).meaning;
}

// The check relies on contiguous values with Excellent as the highest; a member added above it has
// to move this bound and extend kNames.
std::optional<SyncQuality> sync_quality_from_raw(std::uint8_t raw) {
    if (raw > static_cast<std::uint8_t>(SyncQuality::Excellent)) return std::nullopt;
    return static_cast<SyncQuality>(raw);
}

// The order of kNames has to follow the enum values. An out-of-range quality returns "Unknown",
// which is not the name of a member.
std::string_view sync_quality_name(SyncQuality quality) {
    static constexpr std::array<std::string_view, 5> kNames{"Unsynced", "Poor", "Fair", "Good",
                                                            "Excellent"};
    const auto index = static_cast<std::size_t>(quality);
    return index < kNames.size() ? kNames[index] : "Unknown";
}

}  // namespace halcyn::types
