// Runs a test body in a process of its own, started afresh: for code that
// reads its environment once per process, whatever ran before it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace fresh_process {

// The child's own report is not shown: pass its failures on, then end.
[[noreturn]] inline void report_and_exit() {
    const ::testing::TestResult *result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < result->total_part_count(); ++i) {
        const ::testing::TestPartResult &part = result->GetTestPartResult(i);
        if (part.failed())
            std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?", part.line_number(),
                         part.message());
    }
    std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace fresh_process

template <class Body>
void run_in_fresh_process(Body body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT((body(), fresh_process::report_and_exit()), ::testing::ExitedWithCode(0), "");
}
