#ifndef ZDV_TESTS_SUPPORT_SCREEN_AND_SCRATCH_H_
#define ZDV_TESTS_SUPPORT_SCREEN_AND_SCRATCH_H_

#include <gtest/gtest.h>

#include "tests/support/scratch_dir.h"
#include "tests/support/xvfb_server.h"

// A test fixture with a private Xvfb of its own and a scratch folder, both ready before each
// test runs. Base is the GoogleTest fixture it builds on (TestWithParam<...> for a
// parameterised test).
template <typename Base = ::testing::Test>
class WithScreenAndScratch : public Base {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.running());
    ASSERT_TRUE(scratch.made());
  }

  XvfbServer xvfb{"320x240x24"};
  ScratchDir scratch;
};

#endif  // ZDV_TESTS_SUPPORT_SCREEN_AND_SCRATCH_H_
