// A capture whose process is killed with SIGKILL at a random moment leaves a file from
// which every entry that reached it whole reads back, holding exactly the messages sent,
// in order; only a torn last entry may be missing. HALCYN_CRASH_TRIALS sets the number of
// kills (`make crash-safety` runs 100).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "halcyn_core/bytes.h"
#include "peak_test_support.h"
#include "recording_utils/hlcn_format.h"
#include "tarsel_peaks/capture_session.h"

namespace halcyn::peaks {
namespace {

using namespace testing;

constexpr std::uint16_t kRampsPerFrame = 300;
constexpr std::size_t kBatchMessages = 9;
constexpr std::int64_t kHeartbeatToken = -1;

// What the writer process sends, as tokens: a heartbeat, then the frame's ramps.
std::int64_t sent_token(std::size_t position) {
    const std::size_t in_frame = position % (kRampsPerFrame + 1);
    return in_frame == 0 ? kHeartbeatToken : static_cast<std::int64_t>(in_frame - 1);
}

[[noreturn]] void write_forever(const std::string& path) {
    auto started = CaptureSession::start(path, false);
    if (!started) std::_Exit(3);
    PeakSink sink = (*started)->take_sink();
    std::uint64_t frame = 0;
    for (std::size_t position = 0;;) {
        ForwardedBatch batch;
        while (batch.size() < kBatchMessages) {
            const std::int64_t token = sent_token(position++);
            batch.push_back(token == kHeartbeatToken ? heartbeat(frame++)
                                                     : peaks(static_cast<std::uint16_t>(token)));
        }
        // Never drop: the reader would see a gap that the kill did not make.
        while (!sink->try_send(asio::error_code{}, batch))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Entries lying whole within the file, counted from their headers alone.
std::size_t whole_entries(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::size_t offset = recording::kFirstEntryOffset;
    std::size_t count = 0;
    while (offset + recording::kEntryHeaderSize <= bytes.size()) {
        const std::uint32_t size =
            le::load<std::uint32_t>(&bytes[offset + recording::entry_off::kDataSize]);
        const std::size_t padded = (size + 3) / 4 * 4;
        if (offset + recording::kEntryHeaderSize + padded > bytes.size()) break;
        offset += recording::kEntryHeaderSize + padded;
        ++count;
    }
    return count;
}

TEST(CaptureCrashSafety, KilledWriterLeavesEveryWholeEntryReadable) {
    const char* env = std::getenv("HALCYN_CRASH_TRIALS");
    const int trials = env ? std::atoi(env) : 5;
    std::mt19937 rng(20261214);
    std::uniform_int_distribution<std::uintmax_t> threshold(0, 600'000);
    std::size_t entries_read = 0;
    for (int trial = 0; trial < trials; ++trial) {
        SCOPED_TRACE(trial);
        TempDir dir;
        const std::string path = dir.file("capture.hlcn");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) write_forever(path);

        // Killed once the file holds a random number of bytes (or at once, for 0).
        const std::uintmax_t kill_at = threshold(rng);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::error_code ec;
        while (std::chrono::steady_clock::now() < limit) {
            const auto size = std::filesystem::file_size(path, ec);
            if (!ec && size >= kill_at) break;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself: " << status;

        if (std::filesystem::file_size(path, ec) < recording::kFirstEntryOffset) continue;
        const auto entries = read_capture(path);
        entries_read += entries.size();
        // Only the torn tail is missing, if anything.
        EXPECT_EQ(entries.size(), whole_entries(path));
        std::size_t position = 0;
        for (const auto& entry : entries) {
            if (entry.kind == CaptureEntry::Kind::State) {
                ASSERT_EQ(sent_token(position++), kHeartbeatToken) << "at " << position;
                continue;
            }
            for (std::uint16_t ramp : ramps_of(entry)) {
                ASSERT_EQ(sent_token(position++), ramp) << "at " << position;
            }
        }
    }
    // Kills at random file sizes: most trials must have had something to check.
    if (trials > 0) {
        EXPECT_GT(entries_read, 0u);
    }
}

}  // namespace
}  // namespace halcyn::peaks
