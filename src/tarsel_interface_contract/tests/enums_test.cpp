/*
 * Pins the mapping between raw wire bytes and the contract's enums, in both directions and as
 * text. The tests feed codes inside and outside the recognised set, because conversions come in
 * two styles: some fold an unrecognised byte into a fallback enumerator, others return an empty
 * optional so the caller can tell it apart. The tests share no state.
 */
#include "tarsel_interface_contract/enums.h"

#include <gtest/gtest.h>

namespace halcyn::contract {
namespace {

TEST(SdlStateEnum, NamesAndRawConversion) {
    EXPECT_EQ(sdl_state_name(SdlState::Unknown), "Unknown");
    EXPECT_EQ(sdl_state_name(SdlState::PointCloud), "PointCloud");
    EXPECT_EQ(sdl_state_name(SdlState::ReservedV14), "ReservedV14");
    EXPECT_EQ(sdl_state_name(SdlState::FirmwareUpdate), "FirmwareUpdate");
    EXPECT_EQ(sdl_state_from_raw(9), SdlState::DebugCalibration);
    EXPECT_EQ(sdl_state_from_raw(15), SdlState::FirmwareUpdate);
    EXPECT_EQ(sdl_state_from_raw(16), SdlState::Unknown);
    EXPECT_EQ(sdl_state_from_raw(255), SdlState::Unknown);
    // A value forced in by a cast has no enumerator, so the name lookup needs its own fallback and
    // cannot rely on sdl_state_from_raw having filtered it.
    EXPECT_EQ(sdl_state_name(static_cast<SdlState>(20)), "Unknown");
}

TEST(SdlStateEnum, OnlyStandbyToCoolDownAreHostRequestable) {
    for (int raw = 0; raw <= 15; ++raw) {
        // Raw 4 to 8 are accepted; 3 and 9 are the nearest refusals.
        EXPECT_EQ(is_host_requestable(static_cast<SdlState>(raw)), raw >= 4 && raw <= 8) << raw;
    }
}

TEST(SdlRampLengthEnum, NamesDisplayAndRawConversion) {
    EXPECT_EQ(sdl_ramp_length_name(SdlRampLength::V8_192us), "V8_192us");
    EXPECT_EQ(sdl_ramp_length_name(SdlRampLength::V16_384us), "V16_384us");
    EXPECT_EQ(sdl_ramp_length_display(SdlRampLength::Unknown), "Unknown");
    EXPECT_EQ(sdl_ramp_length_display(SdlRampLength::V8_192us), "8.192 μs");
    EXPECT_EQ(sdl_ramp_length_display(SdlRampLength::V16_384us), "16.384 μs");
    EXPECT_EQ(sdl_ramp_length_display(sdl_ramp_length_from_raw(3)), "Unknown");
    EXPECT_EQ(sdl_ramp_length_from_raw(2), SdlRampLength::V16_384us);
    // The checked form keeps 0 and 3 apart: 0 is a recognised code that means Unknown, 3 yields no
    // value.
    EXPECT_EQ(sdl_ramp_length_from_raw_checked(0), SdlRampLength::Unknown);
    EXPECT_FALSE(sdl_ramp_length_from_raw_checked(3).has_value());
}

TEST(DspFrameStartToggleEnum, OnlyZeroAndOneAreToggles) {
    EXPECT_EQ(dsp_frame_start_toggle_from_raw(0), DspFrameStartToggle::CW);
    EXPECT_EQ(dsp_frame_start_toggle_from_raw(1), DspFrameStartToggle::CCW);
    EXPECT_FALSE(dsp_frame_start_toggle_from_raw(2).has_value());
    EXPECT_EQ(dsp_frame_start_toggle_name(DspFrameStartToggle::CCW), "CCW");
    EXPECT_EQ(dsp_frame_start_toggle_name(DspFrameStartToggle::CW), "CW");
}

TEST(SdlMsgStatusEnum, RecognisedCodesOnly) {
    // The counter is an int because a uint8_t could never reach 256 and the loop would not end.
    for (int raw = 0; raw < 256; ++raw) {
        const bool recognised = raw <= 8 || raw == 14 || raw == 15;
        const auto status = sdl_msg_status_from_raw(static_cast<std::uint8_t>(raw));
        EXPECT_EQ(status.has_value(), recognised) << raw;
        if (recognised) {
            EXPECT_EQ(static_cast<int>(*status), raw);
        }
    }
    EXPECT_EQ(sdl_msg_status_name(SdlMsgStatus::MessageReadyForMCU), "MessageReadyForMCU");
    EXPECT_EQ(sdl_msg_status_name(SdlMsgStatus::OtherSDLApplicationError),
              "OtherSDLApplicationError");
    // 11 lies in the gap between 8 and 14, so the defaulting form substitutes its fallback, while
    // 4 below is recognised and passes through.
    EXPECT_EQ(sdl_msg_status_name(sdl_msg_status_from_raw_or_default(11)),
              "UnknownStateInitialStateAfterReset");
    EXPECT_EQ(sdl_msg_status_from_raw_or_default(4), SdlMsgStatus::BadFOVCenterCombo);
}

}  // namespace
}  // namespace halcyn::contract
