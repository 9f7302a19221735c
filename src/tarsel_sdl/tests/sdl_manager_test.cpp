// The SDL manager against a recording hand-off and a hand-driven clock: what it sends, how it
// judges each heartbeat, and when a command ends.
#include "tarsel_sdl/sdl_manager.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "halcyn_core/log.h"
#include "halcyn_types/sensor_state.h"
#include "tarsel_interface_contract/crc16.h"
#include "tarsel_interface_contract/packet.h"

namespace halcyn::sdl {
namespace {

using namespace std::chrono_literals;
using contract::SdlCommand;
using log::Level;
using types::SdlStatus;
using types::StateSnapshot;

constexpr const char* kTarget = kSdlManagerLogTarget;
constexpr std::chrono::milliseconds kTimeout = 1000ms;
constexpr const char* kRefusal = "register-io request queue full";

// Captures every datagram handed over; can be told to refuse like a full actor queue.
struct RecordingLink {
    // Holds accepted datagrams only, so its size counts the transmissions that got through, not
    // the attempts.
    std::vector<std::vector<std::uint8_t>> sent;
    bool refuse = false;

    // The callback keeps a pointer to this link, so the link must outlive the manager and stay
    // where it is. In return, changing refuse affects a manager that already exists.
    RawSend raw_send() {
        return [this](std::vector<std::uint8_t> datagram) -> Result<> {
            if (refuse) return fail(kRefusal);
            sent.push_back(std::move(datagram));
            return {};
        };
    }
};

struct FakeClock {
    // Moves only when a test advances it, so any number of polls can run without nearing the
    // timeout.
    std::chrono::steady_clock::time_point now{};
    Clock clock() {
        return [this] {
            return now;
        };
    }
};

SdlCommand point_cloud() {
    return SdlCommand::from_codes(7, 20, 450, 0, 60, 2, 1);  // 10 fps, 45.0 deg, 6.0 GHz
}
// Differs from point_cloud() only in the first code, which validation does not look at, so it can
// be sent as well as echoed.
SdlCommand idle() {
    return SdlCommand::from_codes(6, 20, 450, 0, 60, 2, 1);
}

// The snapshot of a heartbeat with this frame counter, message status and SDL read-back.
StateSnapshot heartbeat(std::uint64_t counter, std::uint8_t msg_status,
                        const SdlReadback& readback) {
    // The counter is written to both the total frame count and the last-heartbeat field, so the
    // two agree in every snapshot built here.
    StateSnapshot s = types::default_snapshot();
    s[types::snap::kMsgStatus] = msg_status;
    std::ranges::copy(readback, s.begin() + types::snap::kDeviceState);
    types::set_snapshot_total_frame_count(s, counter);
    types::set_snapshot_field<std::uint64_t>(s, types::snap::kLastHeartbeatFrame, counter);
    return s;
}
// Uses the same expected_readback() that judge() compares against, so with status 3 this heartbeat
// confirms the echoed command.
StateSnapshot heartbeat(std::uint64_t counter, std::uint8_t msg_status, const SdlCommand& echo) {
    return heartbeat(counter, msg_status, expected_readback(echo));
}

// The same command at another frame-rate code: what a sensor still running an older
// configuration echoes.
SdlReadback other_rate_readback(const SdlCommand& command) {
    SdlReadback readback = expected_readback(command);
    // One changed byte is enough, since judge() compares the whole read-back: rate code 20 is
    // echoed as 22.
    readback[contract::sdl_offset::kReqFrameRate] += 2;
    return readback;
}

// Parses a datagram back with the contract's parser and checks every envelope field.
void expect_sdl_datagram(const std::vector<std::uint8_t>& datagram, const SdlCommand& command,
                         std::uint16_t seq) {
    // A failing ASSERT returns from this helper only; the calling test carries on with its next
    // statement.
    ASSERT_EQ(datagram.size(),
              contract::kHeaderSize + contract::kSdlCommandPayloadSize + contract::kTrailerSize);
    const auto packet = contract::parse(datagram);
    ASSERT_TRUE(packet) << packet.error().full();
    EXPECT_EQ(packet->opcode, contract::opcode::kSdlCommand);
    const contract::HeaderFields expected{
        .seq = seq, .reserved = 0, .word_width = 8, .target = 1, .address = 0, .count = 9};
    EXPECT_EQ(packet->header_fields(), expected);
    ASSERT_TRUE(std::holds_alternative<SdlCommand>(packet->payload));
    EXPECT_EQ(std::get<SdlCommand>(packet->payload), command);
    // The checksum covers header and payload, that is, everything before the trailer that holds
    // it.
    const auto covered = std::span(datagram).first(datagram.size() - contract::kTrailerSize);
    EXPECT_EQ(packet->crc, contract::crc16(covered));
}

// Managers made within one test share its link, clock and log capture. Tests that build one per
// case therefore clear link.sent first, while the clock simply runs on.
class SdlManagerTest : public ::testing::Test {
  protected:
    SdlManager manager(std::uint8_t max_retries) {
        return SdlManager(link.raw_send(), kTimeout, max_retries, clock.clock());
    }
    std::size_t logged(Level level, const std::string& message) const {
        return logs.count(level, kTarget, message);
    }

    RecordingLink link;
    FakeClock clock;
    log::Capture logs;
};

TEST_F(SdlManagerTest, SendHandsOverTheCommandDatagramAndWaits) {
    auto m = manager(3);
    const SdlCommand cmd = point_cloud();
    EXPECT_EQ(m.send(cmd, 5), SdlStatus::Pending);
    EXPECT_TRUE(m.has_pending());
    EXPECT_EQ(m.sequence(), 1);
    ASSERT_EQ(link.sent.size(), 1u);
    expect_sdl_datagram(link.sent[0], cmd, 0);
    // Envelope bytes written out by hand: opcode, seq, reserved, word_width, target,
    // address, count (all little-endian), then the nine command bytes.
    const std::vector<std::uint8_t> head{6, 0, 0, 0, 8, 0, 1, 0, 0, 9, 0};
    // Literal bytes catch a layout mistake that the writer and the parser have in common, which
    // parsing the datagram back could not reveal.
    EXPECT_TRUE(std::equal(head.begin(), head.end(), link.sent[0].begin()));
    EXPECT_TRUE(std::equal(cmd.raw().begin(), cmd.raw().end(), link.sent[0].begin() + 11));
    EXPECT_EQ(logged(Level::info, "SDL command sent: " + cmd.display()), 1u);
}

TEST_F(SdlManagerTest, PollWithNothingPendingIsIdle) {
    auto m = manager(3);
    // This heartbeat would confirm a pending point_cloud(), so Idle shows that the empty slot is
    // checked before the status is read.
    EXPECT_EQ(m.poll(heartbeat(9, 3, point_cloud())), SdlStatus::Idle);
    EXPECT_TRUE(link.sent.empty());
}

TEST_F(SdlManagerTest, TheSnapshotCurrentAtSendIsNeverJudged) {
    auto m = manager(5);
    ASSERT_EQ(m.send(point_cloud(), 7), SdlStatus::Pending);
    // Drops the line logged by send(), so that the empty log below proves the repeated polls
    // logged nothing.
    logs.clear();
    // Its status would be a rejection and its read-back a mismatch, but it is the heartbeat
    // the command was sent against.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m.poll(heartbeat(7, 6, idle())), SdlStatus::Pending);
    EXPECT_EQ(link.sent.size(), 1u);
    EXPECT_TRUE(logs.records().empty());
    EXPECT_EQ(m.poll(heartbeat(8, 3, point_cloud())), SdlStatus::Applied);
}

TEST_F(SdlManagerTest, AMatchingReadBackConfirmsTheCommand) {
    auto m = manager(3);
    const SdlCommand cmd = point_cloud();
    ASSERT_EQ(m.send(cmd, 1), SdlStatus::Pending);
    const StateSnapshot hb = heartbeat(2, 3, cmd);
    EXPECT_EQ(m.poll(hb), SdlStatus::Applied);
    EXPECT_FALSE(m.has_pending());
    EXPECT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(logged(Level::debug, "SDL roundtrip confirmed:  sent: " + cmd.display() +
                                       "  received: " + types::sdl_readback_text(hb)),
              1u);
    // The final status is reported once; the same heartbeat then finds an empty slot.
    EXPECT_EQ(m.poll(hb), SdlStatus::Idle);
}

TEST_F(SdlManagerTest, MismatchedReadBackIsRetransmittedUntilTheRetriesRunOut) {
    auto m = manager(5);
    const SdlCommand cmd = point_cloud();
    ASSERT_EQ(m.send(cmd, 10), SdlStatus::Pending);
    const SdlReadback stale = other_rate_readback(cmd);
    // The first send used sequence 0 and counter 10, so retry 1 answers heartbeat 11 with sequence
    // 1 and brings the datagram count to 2. After retry 5, six datagrams carrying sequences 0 to 5
    // are out and heartbeat 16 finds no retry left.
    for (std::uint64_t retry = 1; retry <= 5; ++retry) {
        const StateSnapshot hb = heartbeat(10 + retry, 3, stale);
        ASSERT_EQ(m.poll(hb), SdlStatus::Pending) << "heartbeat " << retry;
        ASSERT_EQ(link.sent.size(), retry + 1);
        expect_sdl_datagram(link.sent.back(), cmd, static_cast<std::uint16_t>(retry));
        EXPECT_EQ(
            logged(Level::debug, fmt::format("SDL retry {}/5: resending {}  (heartbeat "
                                             "shows: {})",
                                             retry, cmd.display(), types::sdl_readback_text(hb))),
            1u);
        // The same heartbeat seen again is not judged a second time.
        ASSERT_EQ(m.poll(hb), SdlStatus::Pending);
        ASSERT_EQ(link.sent.size(), retry + 1);
    }
    const StateSnapshot last = heartbeat(16, 3, stale);
    EXPECT_EQ(m.poll(last), SdlStatus::MaxRetriesExceeded);
    EXPECT_FALSE(m.has_pending());
    EXPECT_EQ(link.sent.size(), 6u);
    EXPECT_EQ(m.sequence(), 6);
    EXPECT_EQ(logged(Level::debug, "SDL roundtrip failed after 5 retries:  sent: " + cmd.display() +
                                       "  received: " + types::sdl_readback_text(last)),
              1u);
}

// Statuses that carry no answer at all: judged like a mismatched read-back.
TEST_F(SdlManagerTest, StatusesWithoutAnAnswerAreNotConfirmed) {
    // Together with 1 (still processing), 3 (applied) and the eight codes of the rejection test,
    // this list covers all 256 values of the status byte.
    std::vector<int> codes{0, 9, 10, 11, 12, 13};
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and never leave the
    // loop.
    for (int code = 16; code <= 255; ++code) codes.push_back(code);
    for (const int code : codes) {
        SCOPED_TRACE(code);
        link.sent.clear();
        // One retry is enough to tell the paths apart: heartbeat 1 must cause a resend, which a
        // confirmation would not, and heartbeat 2 must end in MaxRetriesExceeded, which a
        // rejection would not.
        auto m = manager(1);
        const SdlCommand cmd = point_cloud();
        ASSERT_EQ(m.send(cmd, 0), SdlStatus::Pending);
        // The read-back matches: only status 3 would make it a confirmation.
        const auto status = static_cast<std::uint8_t>(code);
        ASSERT_EQ(m.poll(heartbeat(1, status, cmd)), SdlStatus::Pending);
        ASSERT_EQ(link.sent.size(), 2u);
        ASSERT_EQ(m.poll(heartbeat(2, status, cmd)), SdlStatus::MaxRetriesExceeded);
        ASSERT_EQ(link.sent.size(), 2u);
    }
}

// Pairs a raw status byte with the SdlStatus that poll() must return once the rejection budget is
// spent.
struct RejectionCase {
    std::uint8_t msg_status;
    SdlStatus status;
};

TEST_F(SdlManagerTest, SensorRejectionsAreRetransmittedTwiceThenReported) {
    const RejectionCase cases[] = {
        {2, SdlStatus::ValidMessageParsed}, {4, SdlStatus::BadFovCenterCombo},
        {5, SdlStatus::InvalidParameter},   {6, SdlStatus::InvalidStateTransition},
        {7, SdlStatus::MissingCalibration}, {8, SdlStatus::UnableToCalibrate},
        {14, SdlStatus::ParseError},        {15, SdlStatus::ApplicationError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.msg_status));
        link.sent.clear();
        logs.clear();
        // Five retries are allowed on purpose, so that stopping after two can only come from
        // kMaxRejectionRetries.
        auto m = manager(5);
        const SdlCommand cmd = point_cloud();
        ASSERT_EQ(m.send(cmd, 100), SdlStatus::Pending);
        for (std::uint64_t retry = 1; retry <= 2; ++retry) {
            ASSERT_EQ(m.poll(heartbeat(100 + retry, c.msg_status, idle())), SdlStatus::Pending);
            ASSERT_EQ(link.sent.size(), retry + 1);
            expect_sdl_datagram(link.sent.back(), cmd, static_cast<std::uint16_t>(retry));
            // The total in the log text is the rejection budget of 2, not the manager's
            // max_retries of 5.
            EXPECT_EQ(logs.count_containing(fmt::format("SDL retry {}/2: resending", retry)), 1u);
        }
        // Heartbeats 101 and 102 used up both retries, so 103 is the one that reports the sensor's
        // reason, with no further datagram.
        const StateSnapshot last = heartbeat(103, c.msg_status, idle());
        EXPECT_EQ(m.poll(last), c.status);
        EXPECT_FALSE(m.has_pending());
        EXPECT_EQ(link.sent.size(), 3u);
        EXPECT_EQ(logged(Level::debug, fmt::format("SDL rejected by sensor ({}):  sent: {}  "
                                                   "received: {}",
                                                   types::sdl_status_display(c.status),
                                                   cmd.display(), types::sdl_readback_text(last))),
                  1u);
    }
}

// Here retransmissions is how many judged heartbeats are answered with a resend before the next
// one yields final_status.
struct BudgetCase {
    std::uint8_t max_retries;
    std::uint8_t msg_status;
    int retransmissions;
    SdlStatus final_status;
};

TEST_F(SdlManagerTest, RetryBudgetsFollowMaxRetries) {
    // With max_retries 0 the first judged heartbeat is final. The two rows with 255 separate the
    // budgets: a rejection still stops after 2, while a status without an answer uses all 255, the
    // largest count the 8-bit field can hold.
    const BudgetCase cases[] = {
        {0, 6, 0, SdlStatus::InvalidStateTransition}, {0, 0, 0, SdlStatus::MaxRetriesExceeded},
        {1, 6, 1, SdlStatus::InvalidStateTransition}, {1, 0, 1, SdlStatus::MaxRetriesExceeded},
        {2, 4, 2, SdlStatus::BadFovCenterCombo},      {2, 0, 2, SdlStatus::MaxRetriesExceeded},
        {255, 5, 2, SdlStatus::InvalidParameter},     {255, 0, 255, SdlStatus::MaxRetriesExceeded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("max_retries {}, msg_status {}", c.max_retries, c.msg_status));
        link.sent.clear();
        auto m = manager(c.max_retries);
        ASSERT_EQ(m.send(point_cloud(), 0), SdlStatus::Pending);
        std::uint64_t counter = 1;
        // Each poll needs a higher counter, because a repeated one is not judged and would not use
        // up a retry.
        for (int i = 0; i < c.retransmissions; ++i)
            ASSERT_EQ(m.poll(heartbeat(counter++, c.msg_status, idle())), SdlStatus::Pending);
        EXPECT_EQ(m.poll(heartbeat(counter, c.msg_status, idle())), c.final_status);
        EXPECT_EQ(link.sent.size(), static_cast<std::size_t>(1 + c.retransmissions));
    }
}

TEST_F(SdlManagerTest, StillProcessingKeepsWaitingWithoutRetransmitting) {
    // With no retries allowed, a heartbeat judged as unconfirmed would end the command at once.
    // Surviving four of them shows that "still processing" never touches the budget.
    auto m = manager(0);
    const SdlCommand cmd = point_cloud();
    ASSERT_EQ(m.send(cmd, 1), SdlStatus::Pending);
    for (std::uint64_t counter = 2; counter < 6; ++counter)
        ASSERT_EQ(m.poll(heartbeat(counter, 1, idle())), SdlStatus::Pending);
    EXPECT_EQ(link.sent.size(), 1u);
    // The last "still processing" heartbeat was judged: seen again, it is not judged anew,
    // even if its status byte is read differently.
    EXPECT_EQ(m.poll(heartbeat(5, 6, idle())), SdlStatus::Pending);
    // Counter 6 is the first above the last judged 5, so this heartbeat is judged and its matching
    // echo confirms.
    EXPECT_EQ(m.poll(heartbeat(6, 3, cmd)), SdlStatus::Applied);
}

TEST_F(SdlManagerTest, ACounterGoingBackwardsIsAStreamResetWhateverTheStatus) {
    const SdlCommand cmd = point_cloud();
    // The list includes status 3 with a matching echo, which would confirm the command if the
    // counter were not compared first.
    for (const std::uint8_t status : {0, 1, 2, 3, 6, 15, 200}) {
        SCOPED_TRACE(static_cast<int>(status));
        link.sent.clear();
        auto m = manager(5);
        ASSERT_EQ(m.send(cmd, 50), SdlStatus::Pending);
        EXPECT_EQ(m.poll(heartbeat(49, status, cmd)), SdlStatus::StreamReset);
        EXPECT_FALSE(m.has_pending());
        EXPECT_EQ(link.sent.size(), 1u);
    }
    // Against the last judged heartbeat, not only the one current at send.
    auto m = manager(5);
    ASSERT_EQ(m.send(cmd, 50), SdlStatus::Pending);
    // Judging this heartbeat raises the last counter from 50 to 60, so the 55 that follows counts
    // as backwards although it is above the counter at send.
    ASSERT_EQ(m.poll(heartbeat(60, 1, idle())), SdlStatus::Pending);
    EXPECT_EQ(m.poll(heartbeat(55, 3, cmd)), SdlStatus::StreamReset);
}

TEST_F(SdlManagerTest, TheTimeoutIsCheckedBeforeTheHeartbeat) {
    const SdlCommand cmd = point_cloud();
    {
        // The clock is not reset between these blocks. Each send() records its own start time, so
        // only the time added after it matters.
        auto m = manager(5);
        ASSERT_EQ(m.send(cmd, 1), SdlStatus::Pending);
        // One nanosecond short of the limit, the heartbeat is still judged.
        clock.now += kTimeout - 1ns;
        EXPECT_EQ(m.poll(heartbeat(2, 3, cmd)), SdlStatus::Applied);
    }
    {
        auto m = manager(5);
        ASSERT_EQ(m.send(cmd, 1), SdlStatus::Pending);
        // The limit itself is already too late: the same confirming heartbeat now yields Timeout.
        clock.now += kTimeout;
        EXPECT_EQ(m.poll(heartbeat(2, 3, cmd)), SdlStatus::Timeout);
        EXPECT_FALSE(m.has_pending());
    }
    {
        // No heartbeat at all.
        auto m = manager(5);
        // Sent at counter 0 and polled with counter 0, the command never has a heartbeat to be
        // judged by, so only the clock can end it, after 500 ms + 500 ms.
        ASSERT_EQ(m.send(cmd, 0), SdlStatus::Pending);
        clock.now += kTimeout / 2;
        EXPECT_EQ(m.poll(heartbeat(0, 0, SdlReadback{})), SdlStatus::Pending);
        clock.now += kTimeout / 2;
        EXPECT_EQ(m.poll(heartbeat(0, 0, SdlReadback{})), SdlStatus::Timeout);
    }
}

TEST_F(SdlManagerTest, RetransmissionsDoNotRestartTheTimeout) {
    auto m = manager(5);
    const SdlCommand cmd = point_cloud();
    ASSERT_EQ(m.send(cmd, 1), SdlStatus::Pending);
    // The retry goes out at 750 ms, and 250 ms later the first transmission is 1000 ms old. Had
    // the retry restarted the timeout, the matching heartbeat 3 would return Applied instead.
    clock.now += kTimeout * 3 / 4;
    ASSERT_EQ(m.poll(heartbeat(2, 0, idle())), SdlStatus::Pending);
    ASSERT_EQ(link.sent.size(), 2u);
    clock.now += kTimeout / 4;
    EXPECT_EQ(m.poll(heartbeat(3, 3, cmd)), SdlStatus::Timeout);
}

TEST_F(SdlManagerTest, ConfirmationSendsTheFollowUpWithItsOwnTimeout) {
    auto m = manager(3);
    const SdlCommand first = idle();
    const SdlCommand follow_up = point_cloud();
    ASSERT_EQ(m.send(first, 3), SdlStatus::Pending);
    // Has to follow send(), because a follow-up is stored inside the pending command.
    m.set_follow_up(follow_up);
    clock.now += kTimeout * 9 / 10;
    // Pending, not Applied: the status of the follow-up's send replaces that of the confirmed
    // first command. The follow-up starts at 900 ms with its full 1000 ms ahead of it.
    EXPECT_EQ(m.poll(heartbeat(4, 3, first)), SdlStatus::Pending);
    EXPECT_TRUE(m.has_pending());
    ASSERT_EQ(link.sent.size(), 2u);
    expect_sdl_datagram(link.sent[1], follow_up, 1);
    EXPECT_EQ(logged(Level::info, "SDL command applied; sending follow-up: " + follow_up.display()),
              1u);
    EXPECT_EQ(logged(Level::info, "SDL command sent: " + follow_up.display()), 1u);
    // Past the first command's timeout, within the follow-up's own; the heartbeat that
    // confirmed the first step is not judged against the second.
    clock.now += kTimeout * 9 / 10;
    // The clock stands at 1800 ms, which is 900 ms into the follow-up. Counter 4 was handed on as
    // already judged, so the old echo causes no resend.
    EXPECT_EQ(m.poll(heartbeat(4, 3, first)), SdlStatus::Pending);
    EXPECT_EQ(link.sent.size(), 2u);
    EXPECT_EQ(m.poll(heartbeat(5, 3, follow_up)), SdlStatus::Applied);
    EXPECT_FALSE(m.has_pending());
}

TEST_F(SdlManagerTest, AFollowUpWithoutAPendingCommandIsIgnored) {
    auto m = manager(3);
    // Nothing is pending yet, so this is dropped rather than saved for the next command.
    m.set_follow_up(idle());
    const SdlCommand cmd = point_cloud();
    ASSERT_EQ(m.send(cmd, 0), SdlStatus::Pending);
    // If the follow-up had been kept, this poll would send it and return Pending.
    EXPECT_EQ(m.poll(heartbeat(1, 3, cmd)), SdlStatus::Applied);
    EXPECT_EQ(link.sent.size(), 1u);
}

TEST_F(SdlManagerTest, ARefusedFirstSendLeavesTheManagerIdle) {
    auto m = manager(3);
    link.refuse = true;
    EXPECT_EQ(m.send(point_cloud(), 0), SdlStatus::SendFailed);
    EXPECT_FALSE(m.has_pending());
    EXPECT_EQ(m.sequence(), 0);
    EXPECT_EQ(logged(Level::error, std::string("SDL send failed: ") + kRefusal), 1u);
    // The heartbeat matches the refused command, yet there is nothing left for it to confirm.
    EXPECT_EQ(m.poll(heartbeat(1, 3, point_cloud())), SdlStatus::Idle);

    link.refuse = false;
    ASSERT_EQ(m.send(point_cloud(), 1), SdlStatus::Pending);
    ASSERT_EQ(link.sent.size(), 1u);
    // The refused datagram used up no number, so the first accepted one still carries sequence 0.
    expect_sdl_datagram(link.sent[0], point_cloud(), 0);
}

TEST_F(SdlManagerTest, ARefusedRetransmissionIsLoggedAndTheCommandStaysPending) {
    auto m = manager(2);
    const SdlCommand cmd = point_cloud();
    ASSERT_EQ(m.send(cmd, 0), SdlStatus::Pending);
    link.refuse = true;
    // The refusal is not returned to the caller. The attempt raises the retry count to 1 and marks
    // heartbeat 1 as judged, so the next try waits for heartbeat 2.
    EXPECT_EQ(m.poll(heartbeat(1, 0, idle())), SdlStatus::Pending);
    EXPECT_TRUE(m.has_pending());
    EXPECT_EQ(m.sequence(), 1);
    EXPECT_EQ(logged(Level::error, std::string("SDL retry 1: send failed: ") + kRefusal), 1u);

    link.refuse = false;
    EXPECT_EQ(m.poll(heartbeat(2, 0, idle())), SdlStatus::Pending);
    ASSERT_EQ(link.sent.size(), 2u);
    // Sequence 1 was offered in the refused attempt and is used again here, leaving no gap in the
    // numbers the link accepted.
    expect_sdl_datagram(link.sent[1], cmd, 1);
    EXPECT_EQ(logs.count_containing("SDL retry 2/2: resending"), 1u);
    // The refused attempt counted against the budget.
    EXPECT_EQ(m.poll(heartbeat(3, 0, idle())), SdlStatus::MaxRetriesExceeded);
}

TEST_F(SdlManagerTest, ASecondSendWhilePendingIsRefusedAndLeavesTheFirstAlone) {
    auto m = manager(3);
    const SdlCommand first = point_cloud();
    ASSERT_EQ(m.send(first, 0), SdlStatus::Pending);
    // The second command is valid and differs from the first, so only the occupied slot can be the
    // reason for the refusal.
    EXPECT_EQ(m.send(idle(), 0), SdlStatus::PreviousCommandPending);
    EXPECT_EQ(logged(Level::warn, "SDL send rejected: command already pending confirmation"), 1u);
    EXPECT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(m.sequence(), 1);
    // An echo of the first command still confirms it, so the refused send did not overwrite the
    // pending one.
    EXPECT_EQ(m.poll(heartbeat(1, 3, first)), SdlStatus::Applied);
}

TEST_F(SdlManagerTest, CommandsFailingValidationAreNotSent) {
    struct Case {
        SdlCommand cmd;
        SdlStatus status;
    };
    // In order: 100.1 degrees at rate code 40, where the cap is 100; bandwidth code 50, which is
    // not in the supported list; and a ramp length code other than V16_384us.
    const Case cases[] = {
        {SdlCommand::from_codes(7, 40, 1001, 0, 60, 2, 1), SdlStatus::FovFpsError},
        {SdlCommand::from_codes(7, 20, 450, 0, 50, 2, 1), SdlStatus::InvalidParameter},
        {SdlCommand::from_codes(7, 20, 450, 0, 60, 1, 1), SdlStatus::InvalidParameter},
    };
    // One manager can serve all the cases because a failed validation leaves nothing pending;
    // otherwise the second send would return PreviousCommandPending.
    auto m = manager(3);
    for (const auto& c : cases) {
        EXPECT_EQ(m.send(c.cmd, 0), c.status);
        EXPECT_FALSE(m.has_pending());
    }
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(m.sequence(), 0);
}

// Without a capture, so the 65536 commands are not formatted into log lines.
TEST(SdlManagerSequence, WrapsBackToItsStartAfter65536HandOffs) {
    FakeClock clock;
    std::uint64_t handed = 0;
    // Keeps only the newest datagram, which is all the sequence checks at the end need.
    std::vector<std::uint8_t> last;
    SdlManager m(
        [&](std::vector<std::uint8_t> datagram) -> Result<> {
            ++handed;
            last = std::move(datagram);
            return {};
        },
        kTimeout, 0, clock.clock());
    const SdlCommand cmd = point_cloud();
    // Each round sends against counter i and is confirmed by i + 1, so every command uses exactly
    // one hand-off and one sequence number.
    for (std::uint64_t i = 0; i < 65536; ++i) {
        ASSERT_EQ(m.send(cmd, i), SdlStatus::Pending);
        ASSERT_EQ(m.poll(heartbeat(i + 1, 3, cmd)), SdlStatus::Applied);
    }
    EXPECT_EQ(handed, 65536u);
    // Numbering starts at 0, so hand-off 65536 carries 65535, the largest 16-bit value, and the
    // increment after it returns to 0.
    expect_sdl_datagram(last, cmd, 65535);
    EXPECT_EQ(m.sequence(), 0);
    // The jump to 70000 does no harm: with nothing pending, each send takes its starting counter
    // from the caller and compares it with no earlier one.
    ASSERT_EQ(m.send(cmd, 70000), SdlStatus::Pending);
    expect_sdl_datagram(last, cmd, 0);
}

}  // namespace
}  // namespace halcyn::sdl
