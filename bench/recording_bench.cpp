// Recording throughput of the 23,040-point test frame through the C face, against a plain
// buffered write-and-flush of the same bytes to a file in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "halcyn.h"
#include "halcyn_types/frame.h"
#include "halcyn_types/frame_builders.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Files are started afresh every so often so that the benchmark does not fill the disk.
constexpr int kFramesPerFile = 64;

// Owns a fresh temporary directory and deletes it with everything inside on destruction. The
// benchmark declares it before both writers, so it is destroyed after them, once their files are
// closed.
struct Scratch {
    fs::path dir;
    Scratch() {
        std::string pattern =
            (fs::temp_directory_path() / "halcyn_recording_bench_XXXXXX").string();
        // mkdtemp replaces the trailing X characters in place, which is why the pattern is a
        // mutable local string.
        dir = ::mkdtemp(pattern.data());
    }
    ~Scratch() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(dir, ec);
    }
};

struct TestFrame {
    HalcynFrameMeta meta;
    std::vector<HalcynPoint> points;
    std::vector<std::uint8_t> entry_bytes;  // what the recorder writes for it, for the raw side

    TestFrame() {
        auto frame = halcyn::types::test_frame();
        if (!frame) std::abort();
        meta = halcyn::types::frame_meta(**frame);
        points = (*frame)->points;
        // The raw side needs only the length to match, so the content is a constant filler: 24 +
        // 180 bytes on top of the points, allocated once here so that building it is never timed.
        entry_bytes.assign(24 + 180 + points.size() * sizeof(HalcynPoint), 0x5A);
    }
};

class RecorderSide {
  public:
    explicit RecorderSide(const fs::path& path) : path_(path.string()) { open(); }
    ~RecorderSide() { close(); }
    int record(const TestFrame& f) {
        return halcyn_recorder_record_frame(&handle_, &f.meta, f.points.data());
    }
    // Closing deletes the file and opening recreates it under the same path, so a side never has
    // more than one file on disk.
    void rotate() {
        close();
        open();
    }

  private:
    void open() {
        char error[512];
        handle_ = halcyn_recorder_create(path_.c_str(), false, true, 0, 0, 0, 0, 0, 0, error,
                                         sizeof error);
        if (!handle_) std::abort();
    }
    void close() {
        // The recorder is finalized before its path is unlinked, and the handle is then cleared so
        // that it cannot be finalized twice.
        if (handle_) halcyn_recorder_finalize(handle_);
        handle_ = nullptr;
        ::unlink(path_.c_str());
    }
    std::string path_;
    HalcynRecorder* handle_ = nullptr;
};

class RawSide {
  public:
    explicit RawSide(const fs::path& path) : path_(path.string()) { open(); }
    ~RawSide() { close(); }
    void write(const std::vector<std::uint8_t>& bytes) {
        // Flushing after each frame hands the bytes to the kernel within the timed span. There is
        // no fsync, so the figure does not include waiting for the disk.
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() ||
            std::fflush(file_) != 0)
            std::abort();
    }
    void rotate() {
        close();
        open();
    }

  private:
    void open() {
        file_ = std::fopen(path_.c_str(), "wb");
        if (!file_) std::abort();
        // setvbuf has to come before any other operation on the stream, so it directly follows the
        // open.
        std::setvbuf(file_, nullptr, _IOFBF, 8 * 1024);
    }
    void close() {
        if (file_) std::fclose(file_);
        file_ = nullptr;
        ::unlink(path_.c_str());
    }
    std::string path_;
    std::FILE* file_ = nullptr;
};

// Both sides interleaved frame by frame, so that they see the same machine load.
void BM_RecordFrameVsRawWrite(benchmark::State& state) {
    Scratch scratch;
    const TestFrame frame;
    RecorderSide recorder(scratch.dir / "recorder.hlcn");
    RawSide raw(scratch.dir / "raw.bin");
    Clock::duration recorder_time{}, raw_time{};
    std::int64_t frames = 0;
    for (auto _ : state) {
        // The first frame uses the files opened by the constructors. With 640 iterations, rotation
        // happens before frames 64, 128 and so on up to 576, nine times in all.
        if (frames > 0 && frames % kFramesPerFile == 0) {
            state.PauseTiming();
            recorder.rotate();
            raw.rotate();
            state.ResumeTiming();
        }
        const auto t0 = Clock::now();
        if (recorder.record(frame) < 0) state.SkipWithError("record_frame failed");
        // This one reading ends the recorder's span and starts the raw one, so no time falls
        // between them.
        const auto t1 = Clock::now();
        raw.write(frame.entry_bytes);
        const auto t2 = Clock::now();
        recorder_time += t1 - t0;
        raw_time += t2 - t1;
        ++frames;
    }
    // The rates come from these sums rather than the benchmark's own timer, which covers both
    // sides together. If the recorder took 4 s and the raw side 2 s, the ratio would be 0.5; above
    // 1 the recorder is the faster.
    const double recorder_s = std::chrono::duration<double>(recorder_time).count();
    const double raw_s = std::chrono::duration<double>(raw_time).count();
    state.counters["record_frame_frames_per_s"] = frames / recorder_s;
    state.counters["raw_write_frames_per_s"] = frames / raw_s;
    state.counters["record_frame_mb_per_s"] =
        frames * double(frame.entry_bytes.size()) / 1048576.0 / recorder_s;
    // Throughput of record_frame relative to a plain write-and-flush of the same bytes.
    state.counters["recorder_vs_raw_write_ratio"] = raw_s / recorder_s;
    // Doubled because each iteration writes the frame's bytes once per side.
    state.SetBytesProcessed(frames * static_cast<std::int64_t>(frame.entry_bytes.size()) * 2);
}
BENCHMARK(BM_RecordFrameVsRawWrite)->Iterations(640)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
