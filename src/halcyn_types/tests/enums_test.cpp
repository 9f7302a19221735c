// Raw values, names and texts of ProductId, SdlStatus and SyncQuality, and device ids.
#include <gtest/gtest.h>

#include "halcyn_types/enums.h"

namespace halcyn::types {
namespace {

// Ties each raw value to its enumerator, name, display text and short code. Both lookups must
// agree for listed values; they differ only for unlisted ones, which the next test covers.
TEST(ProductId, MembersHaveTheirValuesNamesAndShortCodes) {
    struct Row {
        std::uint8_t raw;
        ProductId id;
        const char* name;
        const char* display;
        const char* short_code;  // nullptr: none
    } rows[] = {
        {0, ProductId::Unknown, "Unknown", "Unknown", nullptr},
        {1, ProductId::Osprel, "Osprel", "Osprel", "OSL"},
        {2, ProductId::Brandel, "Brandel", "Brandel", "BRN"},
        {3, ProductId::TarselBenchtop, "TarselBenchtop", "Tarsel Benchtop", "TSL-BT"},
        {4, ProductId::Tarsel30, "Tarsel30", "Tarsel 30", "TSL-30"},
        {250, ProductId::VivadoSimulator, "VivadoSimulator", "Vivado Simulator", nullptr},
        {251, ProductId::VerilatorSimulator, "VerilatorSimulator", "Verilator Simulator", nullptr},
        {252, ProductId::XceliumSimulator, "XceliumSimulator", "Xcelium Simulator", nullptr},
        {253, ProductId::IsaacSim, "IsaacSim", "Isaac Sim", nullptr},
        {254, ProductId::SoftwareSimulator, "SoftwareSimulator", "Software Simulator", nullptr},
    };
    for (const auto& r : rows) {
        // Adds the row's name to failure messages, since the expectations in the loop share the
        // same source lines.
        SCOPED_TRACE(r.name);
        EXPECT_EQ(product_id_from_raw(r.raw), r.id);
        EXPECT_EQ(known_product_id(r.raw), r.id);
        EXPECT_EQ(product_id_name(r.id), r.name);
        EXPECT_EQ(product_display_name(r.id), r.display);
        // A product without a short code must give an empty optional, not an empty string.
        if (r.short_code)
            EXPECT_EQ(product_short_code(r.id), std::string_view(r.short_code));
        else
            EXPECT_FALSE(product_short_code(r.id).has_value());
    }
}

// Unlisted bytes show the difference between the two lookups: product_id_from_raw falls back to
// Unknown, while known_product_id returns nothing. A raw 0 is a listed Unknown and so has a value
// in both.
TEST(ProductId, UnlistedValuesDecodeAsUnknown) {
    // The samples sit at the edges of the gaps: 5 follows the last real product, 249 precedes the
    // first simulator and 255 follows the last one. They are ints so that a failure prints a
    // number and not a character.
    for (int raw : {5, 100, 249, 255}) {
        EXPECT_EQ(product_id_from_raw(static_cast<std::uint8_t>(raw)), ProductId::Unknown) << raw;
        EXPECT_FALSE(known_product_id(static_cast<std::uint8_t>(raw)).has_value()) << raw;
    }
    // Real products span 1 to 4 and simulators 250 to 254, so 0 and 255 belong to neither group.
    EXPECT_TRUE(is_real_product(1));
    EXPECT_TRUE(is_real_product(4));
    EXPECT_FALSE(is_real_product(0));
    EXPECT_FALSE(is_real_product(250));
    EXPECT_TRUE(is_simulator(250));
    EXPECT_TRUE(is_simulator(254));
    EXPECT_FALSE(is_simulator(255));
    EXPECT_FALSE(is_simulator(4));
}

// Real products join the short code and the serial, padded to at least three digits: 5 becomes
// 005, while 1000 and the largest 32-bit serial are printed whole. Simulator ids leave the serial
// out, and an unknown or unlisted product gives plain Unknown whatever its serial is.
TEST(DeviceId, FormatsRealProductsAndNamesSimulators) {
    struct Row {
        std::uint8_t product;
        std::uint32_t serial;
        const char* id;
    } rows[] = {
        {4, 5, "TSL-30-005"},   {1, 12345, "OSL-12345"},   {2, 42, "BRN-042"},
        {3, 0, "TSL-BT-000"},   {4, 1000, "TSL-30-1000"},  {4, 4294967295u, "TSL-30-4294967295"},
        {250, 7, "SIM-VIVADO"}, {251, 7, "SIM-VERILATOR"}, {252, 7, "SIM-XCELIUM"},
        {253, 7, "SIM-ISAAC"},  {254, 99, "SIM-SW"},       {0, 5, "Unknown"},
        {255, 5, "Unknown"},    {100, 5, "Unknown"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(device_id(r.product, r.serial), r.id) << int(r.product) << "/" << r.serial;
}

// The array index is the wire code. Codes 9 to 13 are a gap that must read as Unknown, and 16
// checks the first code after ApplicationError.
TEST(SdlStatus, FromMsgStatusMapsTheWireCodes) {
    const SdlStatus expected[17] = {
        SdlStatus::Unknown,
        SdlStatus::MessageReadyForMcu,
        SdlStatus::ValidMessageParsed,
        SdlStatus::Applied,
        SdlStatus::BadFovCenterCombo,
        SdlStatus::InvalidParameter,
        SdlStatus::InvalidStateTransition,
        SdlStatus::MissingCalibration,
        SdlStatus::UnableToCalibrate,
        SdlStatus::Unknown,
        SdlStatus::Unknown,
        SdlStatus::Unknown,
        SdlStatus::Unknown,
        SdlStatus::Unknown,
        SdlStatus::ParseError,
        SdlStatus::ApplicationError,
        SdlStatus::Unknown,
    };
    for (int code = 0; code < 17; ++code)
        EXPECT_EQ(from_msg_status(static_cast<std::uint8_t>(code)), expected[code]) << code;
    EXPECT_EQ(from_msg_status(255), SdlStatus::Unknown);
    // The way back to a wire code is partial: Timeout has none, so the result is empty rather than
    // a default code.
    EXPECT_EQ(to_msg_status(SdlStatus::Applied), std::uint8_t{3});
    EXPECT_EQ(to_msg_status(SdlStatus::ParseError), std::uint8_t{14});
    EXPECT_FALSE(to_msg_status(SdlStatus::Timeout).has_value());
}

// Each name's position is its raw SdlStatus value, so a new status needs its name at the matching
// index. These numbers are not the wire codes of the test above: ParseError is 9 here and 14 on
// the wire.
TEST(SdlStatus, ValuesAreContiguousWithNamesAndDisplayTexts) {
    const char* names[] = {"Unknown",
                           "Idle",
                           "Pending",
                           "Applied",
                           "BadFovCenterCombo",
                           "InvalidParameter",
                           "InvalidStateTransition",
                           "MissingCalibration",
                           "UnableToCalibrate",
                           "ParseError",
                           "ApplicationError",
                           "FovFpsError",
                           "CommandBuildFailed",
                           "PreviousCommandPending",
                           "SendFailed",
                           "Timeout",
                           "MaxRetriesExceeded",
                           "StreamReset",
                           "MessageReadyForMcu",
                           "ValidMessageParsed",
                           "ObserverOnly"};
    for (std::uint8_t raw = 0; raw < kSdlStatusCount; ++raw) {
        const auto status = sdl_status_from_raw(raw);
        // A fatal check, because the following lines dereference the optional.
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(sdl_status_name(*status), names[raw]);
        // For the full range the texts only have to exist; exact wording is pinned below for
        // selected statuses.
        EXPECT_FALSE(sdl_status_display(*status).empty());
        EXPECT_FALSE(sdl_status_meaning(*status).empty());
    }
    // 21 is the first value past the last name, ObserverOnly at 20.
    EXPECT_FALSE(sdl_status_from_raw(21).has_value());
    EXPECT_EQ(sdl_status_display(SdlStatus::Pending), "Sending...");
    EXPECT_EQ(sdl_status_display(SdlStatus::BadFovCenterCombo),
              "Rejected — bad FOV/center combination");
    EXPECT_EQ(sdl_status_display(SdlStatus::SendFailed), "Send failed — check logs");
    EXPECT_EQ(sdl_status_display(SdlStatus::ValidMessageParsed),
              "Not applied — valid message, requested change not applied");
    EXPECT_EQ(sdl_status_display(SdlStatus::ObserverOnly),
              "Unavailable — client is in observer-only mode");
}

// Raw values run from 0 to 4 and 5 is rejected. Code may compare qualities with less-than, so the
// enumerators must stay in ascending order of quality.
TEST(SyncQuality, OrderedWorstToBest) {
    EXPECT_EQ(sync_quality_from_raw(0), SyncQuality::Unsynced);
    EXPECT_EQ(sync_quality_from_raw(4), SyncQuality::Excellent);
    EXPECT_FALSE(sync_quality_from_raw(5).has_value());
    EXPECT_LT(SyncQuality::Poor, SyncQuality::Good);
    EXPECT_EQ(sync_quality_name(SyncQuality::Fair), "Fair");
}

}  // namespace
}  // namespace halcyn::types
