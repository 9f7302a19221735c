/*
 * Runs load_from_json on real files and checks the returned Result, in many tests together with
 * what was logged. The fixture writes each text to a temporary directory, a Capture collects the
 * log records, and the assertions compare error text, causes and log lines. Failures come from
 * three steps of the loader: reading and parsing wrap a cause in a headline, while validation
 * passes its own error through. Tests of accepted files compare members, or the render_debug text
 * where the whole configuration matters.
 */
#include "tarsel_config/load.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "halcyn_core/log.h"
#include "halcyn_testing/temp_dir.h"
#include "tarsel_config/render.h"

namespace halcyn::config {
namespace {

namespace fs = std::filesystem;
using halcyn::log::Capture;
using halcyn::log::Level;

constexpr const char* kTarget = "tarsel_client::tarsel_config";

class ConfigFiles : public ::testing::Test {
  protected:
    // Returns the path of the written file. Repeated calls with the default name replace the
    // earlier content, because the stream truncates on opening, so a loop must load one file
    // before it writes the next.
    std::string write(const std::string& content, const std::string& name = "config.json") {
        const fs::path path = dir_.path() / name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the loader opens it. Binary mode keeps newlines as given, and the
        // expected line and column numbers depend on them.
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    halcyn::testing::TempDir dir_;
};

// --- Files that do not load: the parse error, its cause (what and where), and the log. ---

struct BadFile {
    const char* content;
    // The one entry expected in causes(), which also ends the log line.
    const char* cause;
};

// Positions count from 1. A key error points at the opening quote of the key, a value error at the
// start of the value, and an early end one column past the last character: the 10 characters of
// {"dsp": {} give column 11. Limits are probed just outside: 256 for 8 bits, 18446744073709551616
// (2^64) for 64 bits, and 1e39 for a float, whose largest value is about 3.4e38. In the row with
// "é", counting bytes would give column 31 instead of 30.
const BadFile kBadFiles[] = {
    {R"({"dsp": {"vel_corr_factor": 1.0, "foo": 2}})",
     "unknown key \"foo\" in dsp (expected one of: vel_corr_factor, bandwidth_hz, "
     "elevation_fov_deg, peak_combine) at line 1 column 34"},
    {"{\n  \"reciever\": {}\n}",
     "unknown key \"reciever\" at the top level (expected one of: receiver, dsp, rd_outlier, "
     "bounds, spatial_filter, frame_assembler, eval, sdl, observer_only, stream_transport) at "
     "line 2 column 3"},
    {"{\"receiver\": {\n    \"batch_size\": 8,\n    \"batch_size\": 9}}",
     "duplicate key \"batch_size\" in receiver at line 3 column 5"},
    {R"({"observer_only": true, "observer_only": false})",
     "duplicate key \"observer_only\" at the top level at line 1 column 25"},
    {R"({"sdl": {"max_retries": 256}})",
     "invalid value for sdl.max_retries: 256 does not fit an unsigned 8-bit integer (0 to 255) "
     "at line 1 column 25"},
    {R"({"receiver": {"recv_buffer_size": -5}})",
     "invalid value for receiver.recv_buffer_size: -5 is negative, expected an unsigned 64-bit "
     "integer at line 1 column 35"},
    {R"({"spatial_filter": {"point_cluster_size": -1}})",
     "invalid value for spatial_filter.point_cluster_size: -1 is negative, expected an unsigned "
     "8-bit integer at line 1 column 43"},
    {R"({"receiver": {"batch_size": 18446744073709551616}})",
     "invalid value for receiver.batch_size: 18446744073709551616 does not fit an unsigned 64-bit "
     "integer at line 1 column 29"},
    {R"({"dsp": {"peak_combine": {"cluster_min_size": 2.5}}})",
     "invalid type for dsp.peak_combine.cluster_min_size: expected an unsigned 64-bit integer, "
     "found the floating-point number 2.5 at line 1 column 47"},
    {R"({"stream_transport": "broadcast"})",
     "invalid value for stream_transport: \"broadcast\", expected \"unicast\" or \"multicast\" at "
     "line 1 column 22"},
    {R"({"stream_transport": "Unicast"})",
     "invalid value for stream_transport: \"Unicast\", expected \"unicast\" or \"multicast\" at "
     "line 1 column 22"},
    {R"({"eval": {"enabled": "yes"}})",
     "invalid type for eval.enabled: expected a boolean, found a string at line 1 column 22"},
    {R"({"sdl": {"timeout_sec": null}})",
     "invalid type for sdl.timeout_sec: expected a number, found null at line 1 column 25"},
    {R"({"bounds": {"range_max": 1e39}})",
     "invalid value for bounds.range_max: 1e39 is outside the range of a 32-bit float at line 1 "
     "column 26"},
    {R"({"receiver": 5})",
     "invalid type for receiver: expected an object, found a number at line 1 column 14"},
    {R"({"sdl": {"target_addr": ["a"]}})",
     "invalid type for sdl.target_addr: expected a string, found an array at line 1 column 25"},
    // Columns count characters: the two-byte "é" is one column.
    {"{\"eval\": {\"report_dir\": \"\xc3\xa9\", \"x\": 1}}",
     "unknown key \"x\" in eval (expected one of: enabled, report_dir) at line 1 column 30"},
    {"[]", "expected a JSON object at the top level at line 1 column 1"},
    {"  \n 42", "expected a JSON object at the top level at line 2 column 2"},
    {"",
     "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
     "literal at line 1 column 1"},
    {R"({"dsp": {})",
     "syntax error while parsing object - unexpected end of input; expected '}' at line 1 "
     "column 11"},
    {"{}\n// done\n", "trailing characters after the top-level object at line 2 column 1"},
    {"{} {}", "trailing characters after the top-level object at line 1 column 4"},
};

TEST_F(ConfigFiles, BadFilesFailToParseWithWhatAndWhere) {
    for (const BadFile& bad : kBadFiles) {
        const std::string path = write(bad.content);
        // Created anew for each case, so the counts below refer to a single load.
        Capture capture;
        const auto result = load_from_json(path);
        // ASSERT rather than EXPECT, because the checks below need a failed result to take the
        // error from. A stop here ends the whole loop, not just this case.
        ASSERT_FALSE(result) << bad.content;
        EXPECT_EQ(result.error().text(), "Failed to parse config file: " + path);
        EXPECT_EQ(result.error().causes(), std::vector<std::string>{bad.cause}) << bad.content;
        // The log holds the full chain, headline and cause joined by a colon, while text() above
        // has the headline alone.
        EXPECT_EQ(capture.count(Level::error, kTarget,
                                "Failed to parse config file: " + path + ": " + bad.cause),
                  1u);
        EXPECT_EQ(capture.records().size(), 1u);
    }
}

// Each path fails while the file is being read, before any JSON is parsed. The byte 0xff cannot
// occur in UTF-8, so that file is refused although the JSON around it is well formed.
TEST_F(ConfigFiles, UnreadableFilesFailToReadWithTheReason) {
    const struct {
        // A std::string and not a C string, because the last case holds a NUL in the middle; the
        // explicit length 3 keeps the "b" behind it.
        std::string path;
        const char* reason;
    } cases[] = {
        {(dir_.path() / "missing.json").string(), "No such file or directory"},
        {dir_.path().string(), "Is a directory"},
        {write("{\"eval\": {\"report_dir\": \"\xff\"}}"), "stream did not contain valid UTF-8"},
        {std::string("a\0b", 3), "path contains a NUL byte"},
    };
    for (const auto& c : cases) {
        Capture capture;
        const auto result = load_from_json(c.path);
        ASSERT_FALSE(result) << c.path;
        EXPECT_EQ(result.error().text(), "Failed to read config file: " + c.path);
        EXPECT_EQ(result.error().causes(), std::vector<std::string>{c.reason});
        EXPECT_EQ(capture.count(Level::error, kTarget,
                                "Failed to read config file: " + c.path + ": " + c.reason),
                  1u);
    }
}

// These files parse, and validate refuses the values afterwards. The reader accepts integers such
// as 0 and -1 for float fields, so the complaint is about the range and not the type.
TEST_F(ConfigFiles, InvalidValuesFailWithTheValidationMessage) {
    const struct {
        const char* content;
        const char* error;
    } cases[] = {
        {R"({"receiver": {"recv_buffer_size": 292}})",
         "recv_buffer_size must be at least 293 bytes, got 292"},
        {R"({"sdl": {"timeout_sec": 30.001}})",
         "invalid sdl.timeout_sec: 30.001 (must be finite, > 0, and <= 30)"},
        {R"({"sdl": {"timeout_sec": 0}})",
         "invalid sdl.timeout_sec: 0 (must be finite, > 0, and <= 30)"},
        {R"({"sdl": {"timeout_sec": -1}})",
         "invalid sdl.timeout_sec: -1 (must be finite, > 0, and <= 30)"},
        {R"({"sdl": {"target_addr": "fpga.local:1234"}})",
         "invalid fpga.target_addr: 'fpga.local:1234' (expected ip:port format)"},
        {R"({"rd_outlier": {"ref_range_m": 0}})",
         "rd_outlier.ref_range_m must be finite and > 0, got 0"},
    };
    for (const auto& c : cases) {
        Capture capture;
        const auto result = load_from_json(write(c.content));
        ASSERT_FALSE(result) << c.content;
        // The validator's message stands alone, without a "Failed to ..." headline or the path, as
        // load() does not wrap that error. With no causes, the logged text is the same string.
        EXPECT_EQ(result.error().text(), c.error);
        EXPECT_TRUE(result.error().causes().empty());
        EXPECT_EQ(capture.count(Level::error, kTarget, c.error), 1u);
    }
}

// --- Files that load. ---

TEST_F(ConfigFiles, EmptyObjectAndWhitespaceLoadTheDefaults) {
    // Comparing the rendered text covers every field in the schema table at once, without needing
    // an equality operator on the structs.
    const std::string defaults = render_debug(TarselConfig{});
    for (const char* content : {"{}", "  {}  \n\t\r\n", "\n{\n}\n"}) {
        const auto result = load_from_json(write(content));
        // GoogleTest evaluates the streamed message only when the assertion fails, so error() is
        // not called on a loaded result.
        ASSERT_TRUE(result) << content << ": " << result.error().full();
        EXPECT_EQ(render_debug(*result), defaults);
    }
}

// Gives one key of the innermost object. Its siblings and the other sections must keep their
// defaults, so an object in the file is laid over the defaults key by key and need not be
// complete.
TEST_F(ConfigFiles, MulticastKeysAreSeparatelyOptional) {
    const auto result =
        load_from_json(write(R"({"receiver": {"multicast": {"group_addr": "239.1.2.3"}}})"));
    ASSERT_TRUE(result) << result.error().full();
    EXPECT_EQ(result->receiver.multicast.bind_addr, "0.0.0.0:5678");
    EXPECT_EQ(result->receiver.multicast.group_addr, "239.1.2.3");
    EXPECT_EQ(result->receiver.multicast.interface_addr, "192.168.1.100");
    EXPECT_EQ(result->receiver.batch_size, 32u);
    EXPECT_EQ(result->sdl.target_addr, "192.168.1.128:1234");
}

// null is accepted for optional floats at each depth, while for a plain float such as
// sdl.timeout_sec it is a type error. These fields are absent by default too, so the test shows
// that null is allowed, not that it clears a value.
TEST_F(ConfigFiles, NullOptionalFloatsAreAbsent) {
    const auto result = load_from_json(write(
        R"({"bounds": {"range_min": 1.5, "range_max": null},
            "dsp": {"bandwidth_hz": null, "peak_combine": {"beat_thresh_hz": null}}})"));
    ASSERT_TRUE(result) << result.error().full();
    EXPECT_EQ(result->bounds.range_min, 1.5f);
    EXPECT_FALSE(result->bounds.range_max);
    EXPECT_FALSE(result->dsp.bandwidth_hz);
    EXPECT_FALSE(result->dsp.peak_combine.beat_thresh_hz);
}

// Takes accepted values right at the limits: 293 is the smallest receive buffer, 30 the longest
// timeout, 255 the largest 8-bit number. The spatial filter has to be off, since 255 neighbors
// exceed the reachable 14 and would be refused while it is on.
TEST_F(ConfigFiles, BoundaryValuesLoad) {
    const auto result = load_from_json(write(
        R"({"receiver": {"recv_buffer_size": 293, "batch_size": 18446744073709551615},
            "sdl": {"timeout_sec": 30, "max_retries": 255},
            "spatial_filter": {"enabled": false, "min_valid_neighbors": 255}})"));
    ASSERT_TRUE(result) << result.error().full();
    EXPECT_EQ(result->receiver.recv_buffer_size, 293u);
    // 2^64 - 1 has no exact double, so this fails if the number takes a detour through floating
    // point.
    EXPECT_EQ(result->receiver.batch_size, 18446744073709551615u);
    EXPECT_EQ(result->sdl.timeout_sec, 30.0f);
    EXPECT_EQ(result->sdl.max_retries, 255);
    EXPECT_EQ(result->spatial_filter.min_valid_neighbors, 255);
}

// Apart from spatial_filter.enabled and observer_only, the values differ from the defaults, so an
// ignored key is noticed; numbers within one object differ from each other, so a swapped pair is
// noticed too. The values must also pass validation, for example each rd_outlier maximum stays at
// or above its minimum. A new key needs an entry in the text and a check below.
TEST_F(ConfigFiles, EveryKeyReachesItsField) {
    const auto result = load_from_json(write(R"({
      "receiver": {
        "multicast": {"bind_addr": "0.0.0.0:7000", "group_addr": "239.0.0.7",
                      "interface_addr": "10.0.0.2"},
        "batch_size": 64, "recv_buffer_size": 8192, "channel_capacity": 3,
        "use_msg_timestamp": false
      },
      "dsp": {
        "vel_corr_factor": 0.5, "bandwidth_hz": 6e9, "elevation_fov_deg": 45,
        "peak_combine": {
          "twin_only": true, "cluster_min_size": 3, "beat_thresh_hz": 250000.0,
          "beat_outlier_removal": false, "snr_pre_threshold_enabled": false,
          "snr_pre_threshold_max_db": 14.5, "snr_pre_threshold_min_db": 9.0,
          "snr_pre_threshold_slope_db_per_hz": 1e-6
        }
      },
      "rd_outlier": {"range_thresh_min_m": 0.2, "range_thresh_max_m": 0.5,
                     "doppler_thresh_min_mps": 0.1, "doppler_thresh_max_mps": 0.3,
                     "ref_range_m": 100},
      "bounds": {"range_min": 1, "range_max": 200, "doppler_min": -40, "doppler_max": 40,
                 "azimuth_deg_min": -30, "azimuth_deg_max": 30,
                 "elevation_deg_min": -10, "elevation_deg_max": 10},
      "spatial_filter": {"enabled": true, "min_valid_neighbors": 2, "point_cluster_size": 3,
                         "support_threshold": 0.5},
      "frame_assembler": {"diagnostic_mode": true},
      "eval": {"enabled": true, "report_dir": "/tmp/r"},
      "sdl": {"target_addr": "10.0.0.9:4321", "timeout_sec": 2.5, "max_retries": 7},
      "observer_only": false,
      "stream_transport": "multicast"
    })"));
    ASSERT_TRUE(result) << result.error().full();
    const TarselConfig& c = *result;
    EXPECT_EQ(c.receiver.multicast.bind_addr, "0.0.0.0:7000");
    EXPECT_EQ(c.receiver.multicast.group_addr, "239.0.0.7");
    EXPECT_EQ(c.receiver.multicast.interface_addr, "10.0.0.2");
    EXPECT_EQ(c.receiver.batch_size, 64u);
    EXPECT_EQ(c.receiver.recv_buffer_size, 8192u);
    EXPECT_EQ(c.receiver.channel_capacity, 3u);
    EXPECT_FALSE(c.receiver.use_msg_timestamp);
    EXPECT_EQ(c.dsp.vel_corr_factor, 0.5f);
    EXPECT_EQ(c.dsp.bandwidth_hz, 6e9f);
    EXPECT_EQ(c.dsp.elevation_fov_deg, 45.0f);
    EXPECT_TRUE(c.dsp.peak_combine.twin_only);
    EXPECT_EQ(c.dsp.peak_combine.cluster_min_size, 3u);
    EXPECT_EQ(c.dsp.peak_combine.beat_thresh_hz, 250000.0f);
    EXPECT_FALSE(c.dsp.peak_combine.beat_outlier_removal);
    EXPECT_FALSE(c.dsp.peak_combine.snr_pre_threshold_enabled);
    EXPECT_EQ(c.dsp.peak_combine.snr_pre_threshold_max_db, 14.5f);
    EXPECT_EQ(c.dsp.peak_combine.snr_pre_threshold_min_db, 9.0f);
    EXPECT_EQ(c.dsp.peak_combine.snr_pre_threshold_slope_db_per_hz, 1e-6f);
    // Exact comparison is intended: the decimal text 0.2 must end up as the same float that the
    // compiler picks for 0.2f.
    EXPECT_EQ(c.rd_outlier.range_thresh_min_m, 0.2f);
    EXPECT_EQ(c.rd_outlier.range_thresh_max_m, 0.5f);
    EXPECT_EQ(c.rd_outlier.doppler_thresh_min_mps, 0.1f);
    EXPECT_EQ(c.rd_outlier.doppler_thresh_max_mps, 0.3f);
    EXPECT_EQ(c.rd_outlier.ref_range_m, 100.0f);
    EXPECT_EQ(c.bounds.range_min, 1.0f);
    EXPECT_EQ(c.bounds.range_max, 200.0f);
    EXPECT_EQ(c.bounds.doppler_min, -40.0f);
    EXPECT_EQ(c.bounds.doppler_max, 40.0f);
    EXPECT_EQ(c.bounds.azimuth_deg_min, -30.0f);
    EXPECT_EQ(c.bounds.azimuth_deg_max, 30.0f);
    EXPECT_EQ(c.bounds.elevation_deg_min, -10.0f);
    EXPECT_EQ(c.bounds.elevation_deg_max, 10.0f);
    EXPECT_TRUE(c.spatial_filter.enabled);
    EXPECT_EQ(c.spatial_filter.min_valid_neighbors, 2);
    EXPECT_EQ(c.spatial_filter.point_cluster_size, 3);
    EXPECT_EQ(c.spatial_filter.support_threshold, 0.5f);
    EXPECT_TRUE(c.frame_assembler.diagnostic_mode);
    EXPECT_TRUE(c.eval.enabled);
    EXPECT_EQ(c.eval.report_dir, "/tmp/r");
    EXPECT_EQ(c.sdl.target_addr, "10.0.0.9:4321");
    EXPECT_EQ(c.sdl.timeout_sec, 2.5f);
    EXPECT_EQ(c.sdl.max_retries, 7);
    EXPECT_FALSE(c.observer_only);
    EXPECT_EQ(c.stream_transport, StreamTransport::Multicast);
}

// receiver.use_msg_timestamp is not given and defaults to true, so observer_only alone completes
// the pair that triggers the warning. A warning does not fail the load.
TEST_F(ConfigFiles, ObserverWithMessageTimestampsLoadsAndWarnsOnce) {
    Capture capture;
    const auto result = load_from_json(write(R"({"observer_only": true})"));
    ASSERT_TRUE(result) << result.error().full();
    EXPECT_TRUE(result->observer_only);
    // Has to be an ASSERT, as the next lines index the first record.
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].level, Level::warn);
    EXPECT_EQ(capture.records()[0].target, kTarget);
    EXPECT_EQ(capture.count_containing("observer_only with receiver.use_msg_timestamp on"), 1u);
}

}  // namespace
}  // namespace halcyn::config
