// The base of every test case: each case starts from the process state a
// fresh test process has, whatever ran before it in the same process and in
// whatever order, and a case that leaves a store of the library open fails.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

namespace aaa_test {

// The mask every case starts under: not 0, so that a store the library left
// open (which holds the mask at 0) shows.
inline constexpr mode_t kCaseMask = 022;

// Construction resets, destruction checks and resets again, so that
// a fixture derived from it may override SetUp and TearDown freely: its own
// setup runs after the reset and its own teardown before the check.
class Isolated : public ::testing::Test {
 protected:
  Isolated();
  ~Isolated() override;
};

// What Isolated does around a case. Puts every process-wide word, the
// environment the stand-ins read, the stand-ins and the fakes back as the
// process started.
void reset_process();
// Whether a store of the library was left open (the mask is 0); if so, closes
// until the library's count of open stores is back at 0.
bool close_what_was_left_open();

}  // namespace aaa_test
