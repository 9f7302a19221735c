/*
 * Tests the two halves of logging separately: how a filter string decides the level for a target,
 * and how a Capture switches recording on for its lifetime. Neither test installs a logger.
 */
#include "halcyn_core/log.h"

#include <gtest/gtest.h>

namespace halcyn::log {
namespace {

struct FilterCase {
    const char* filter;
    const char* target;
    Level expected;
};

// Covers fallback to the default directive, a longer target beating a shorter one, and off when
// nothing matches. "tarsel_pipelineX::a" stays at warn because a directive must end at a "::"
// boundary, and "bogus=level" is skipped while the "error" after it still applies.
TEST(LogFilter, MostSpecificMatchingDirectiveWins) {
    const FilterCase cases[] = {
        {"info", "tarsel_pipeline::peak_sequencer", Level::info},
        {"off", "halcyn_recorder::halcyn_recorder", Level::off},
        {"warn,tarsel_pipeline=debug", "tarsel_pipeline::peak_sequencer", Level::debug},
        {"warn,tarsel_pipeline=debug", "tarsel_pipeline", Level::debug},
        {"warn,tarsel_pipeline=debug", "tarsel_pipelineX::a", Level::warn},
        {"warn,tarsel_pipeline=debug", "halcyn_recorder::halcyn_recorder", Level::warn},
        {"tarsel_pipeline=trace,tarsel_pipeline::peak_combiner=error",
         "tarsel_pipeline::peak_combiner", Level::error},
        {"tarsel_pipeline=trace", "halcyn_types::sensor_state", Level::off},
        {" DEBUG ", "x", Level::debug},
        {"bogus=level,error", "x", Level::error},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(allowed_level(parse_filter(c.filter), c.target), c.expected)
            << c.filter << " / " << c.target;
    }
}

// Depends on no logger being installed in this process; otherwise the error messages outside the
// capture's scope would evaluate their argument and the counts would differ.
TEST(LogCapture, RecordsEveryLevelAndFormatsOnlyWhenEnabled) {
    int formatted = 0;
    auto side_effect = [&] {
        return ++formatted;
    };
    // No capture and no logger: the argument is never evaluated.
    HLOG_ERROR("t", "{}", side_effect());
    EXPECT_EQ(formatted, 0);
    {
        Capture cap;
        HLOG_TRACE("a::b", "hello {}", side_effect());
        EXPECT_EQ(formatted, 1);
        EXPECT_EQ(cap.count(Level::trace, "a::b", "hello 1"), 1u);
        EXPECT_EQ(cap.count_containing("hello"), 1u);
    }
    // The capture has been destroyed by now, so the count stays at 1.
    HLOG_ERROR("t", "{}", side_effect());
    EXPECT_EQ(formatted, 1);
}

}  // namespace
}  // namespace halcyn::log
