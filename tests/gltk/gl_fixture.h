// A current GL context for one test (llvmpipe when there is no GPU).
#pragma once

#include <gtest/gtest.h>

#include "gltk/context.h"

class GLFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(context_.init());
    ASSERT_TRUE(context_.makeCurrent());
  }

private:
  GLTKContext context_;
};
