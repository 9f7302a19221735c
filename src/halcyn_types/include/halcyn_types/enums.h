#pragma once
// Enumerations with fixed raw values that frames and sensor states carry: the product that
// produced a frame, the client-side outcome of an SDL command and the clock-sync verdict.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halcyn::types {

// ---------------------------------------------------------------------------------------
// ProductId: the heartbeat's product_id byte. Real products are 1..4, simulators 250..254;
// every other raw value decodes as Unknown so that nothing downstream trips over a new id.
enum class ProductId : std::uint8_t {
    Unknown = 0,
    Osprel = 1,
    Brandel = 2,
    TarselBenchtop = 3,
    Tarsel30 = 4,
    VivadoSimulator = 250,
    VerilatorSimulator = 251,
    XceliumSimulator = 252,
    IsaacSim = 253,
    SoftwareSimulator = 254,
};

inline constexpr std::string_view kProductIdDoc =
    "Hardware and simulation product identifiers.\n\nSent in the heartbeat `product_id` field. "
    "Values 250–252 are FPGA/RTL\nsimulators; 253 is Isaac Sim; 254 is the basic software "
    "simulator; 255 is\nreserved.\n\nUnknown or future variants are preserved as `Unknown` so "
    "that the rest of the\npipeline never panics on an unrecognised ID.";

// The member for a raw value, or nullopt when the value names no member (5..249, 255).
std::optional<ProductId> known_product_id(std::uint8_t raw);
// The member for a raw value; unrecognised values decode as Unknown.
ProductId product_id_from_raw(std::uint8_t raw);
// Member name as spelled in code ("Tarsel30").
std::string_view product_id_name(ProductId id);
// Human-readable name ("Tarsel 30", "Software Simulator").
std::string_view product_display_name(ProductId id);
// Short code of a real product ("TSL-30"); nullopt for Unknown and the simulators.
std::optional<std::string_view> product_short_code(ProductId id);
// Raw 1..4.
bool is_real_product(std::uint8_t raw);
// Raw 250..254.
bool is_simulator(std::uint8_t raw);

// Formatted device id: "{short code}-{serial:03}" for real products, "SIM-..." for the
// simulators, "Unknown" for 0, 255 and every other value.
std::string device_id(std::uint8_t product_id_raw, std::uint32_t serial_number);

// ---------------------------------------------------------------------------------------
// SdlStatus: outcome of an SDL command. The values are contiguous and unrelated to the
// sensor's msg_status wire codes; from_msg_status maps between them.
enum class SdlStatus : std::uint8_t {
    Unknown = 0,
    Idle = 1,
    Pending = 2,
    Applied = 3,
    BadFovCenterCombo = 4,
    InvalidParameter = 5,
    InvalidStateTransition = 6,
    MissingCalibration = 7,
    UnableToCalibrate = 8,
    ParseError = 9,
    ApplicationError = 10,
    FovFpsError = 11,
    CommandBuildFailed = 12,
    PreviousCommandPending = 13,
    SendFailed = 14,
    Timeout = 15,
    MaxRetriesExceeded = 16,
    StreamReset = 17,
    MessageReadyForMcu = 18,
    ValidMessageParsed = 19,
    ObserverOnly = 20,
};
inline constexpr std::uint8_t kSdlStatusCount = 21;

inline constexpr std::string_view kSdlStatusDoc =
    "Outcome of an SDL command, either from the sensor heartbeat or detected\nclient-side.\n\n"
    "The raw `msg_status` wire values from the sensor are mapped here in\n`from_msg_status` — "
    "the discriminants in this enum are contiguous and have no\nrelationship to the wire "
    "protocol values.";

// Maps the sensor's msg_status wire code: 1..8, 14 and 15 map to their members, every other
// code to Unknown.
SdlStatus from_msg_status(std::uint8_t msg_status);
// The msg_status wire code a status stands for (Applied -> 3), or nullopt for the statuses
// that arise on the client side only.
std::optional<std::uint8_t> to_msg_status(SdlStatus status);
// The member for a raw value (0..20), nullopt beyond.
std::optional<SdlStatus> sdl_status_from_raw(std::uint8_t raw);
// Member name ("Applied"), used by messages and the SDL read-back text.
std::string_view sdl_status_name(SdlStatus status);
// Display text ("Rejected — invalid parameter"), used where a log line prints the status.
std::string_view sdl_status_display(SdlStatus status);
// One-line meaning of a member (its documentation).
std::string_view sdl_status_meaning(SdlStatus status);

// ---------------------------------------------------------------------------------------
// SyncQuality: the host-to-FPGA clock verdict, ordered worst to best.
enum class SyncQuality : std::uint8_t { Unsynced = 0, Poor = 1, Fair = 2, Good = 3, Excellent = 4 };

// The member for a raw value, nullopt beyond 4.
std::optional<SyncQuality> sync_quality_from_raw(std::uint8_t raw);
std::string_view sync_quality_name(SyncQuality quality);

}  // namespace halcyn::types
