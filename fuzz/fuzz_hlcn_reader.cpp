// A .hlcn file of any content, read as playback reads it: open (with its frame index),
// every frame in order, then seeks by number and by time. Damage is an error value or a
// skipped entry, never a crash, and every frame read is one the index counted.
//
// One playback per invalid-point mode lives across inputs, each input opened and closed on
// it as a viewer reopens files: a fresh playback would allocate (and fault in) its 1 MiB
// payload buffer for every input, which was most of the time spent per input.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "halcyn_playback_base/playback.h"
#include "recording_utils/log_reader.h"

namespace {

void read_entries(const std::string& path) {
    auto reader = halcyn::recording::LogReader::open(path);
    if (!reader) return;
    for (int guard = 0; guard < 100000; ++guard) {
        auto entry = reader->next_entry();
        if (!entry || !*entry) return;
        // Alternate between reading and skipping payloads to cover both paths.
        if ((guard & 1) != 0) {
            if (!reader->skip_payload()) return;
        } else {
            std::vector<std::uint8_t> payload((*entry)->data_size);
            if (!reader->read_payload(payload.data())) return;
        }
    }
}

void check_playback(halcyn::playback::Playback& playback) {
    const std::size_t count = playback.frame_count();
    std::size_t read = 0;
    for (;;) {
        auto next = playback.next_frame();
        if (!next || !*next) break;
        ++read;
        HALCYN_FUZZ_CHECK(read <= count);
        HALCYN_FUZZ_CHECK(playback.current_frame() != nullptr);
    }
    (void)playback.api_version();
    if (count > 0) {
        HALCYN_FUZZ_CHECK(playback.seek(-1).has_value());
        auto last = playback.next_frame();
        HALCYN_FUZZ_CHECK(last.has_value());
        const auto& frame = *playback.current_frame();
        HALCYN_FUZZ_CHECK(playback.seek_time_ns(halcyn::playback::frame_timestamp_ns(frame)));
        HALCYN_FUZZ_CHECK(playback.seek_time(-1.0));
        HALCYN_FUZZ_CHECK(playback.reset().has_value());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const halcyn::fuzz::MemoryFile file(data, size);
    read_entries(file.path());

    static halcyn::playback::Playback dropping(false);
    static halcyn::playback::Playback keeping(true);
    halcyn::playback::Playback& playback =
        size > 0 && (data[size - 1] & 1) != 0 ? keeping : dropping;
    if (!playback.open(file.path())) {
        HALCYN_FUZZ_CHECK(!playback.is_open());
        return 0;
    }
    check_playback(playback);
    playback.close();
    HALCYN_FUZZ_CHECK(!playback.is_open() && playback.frame_count() == 0);
    return 0;
}
