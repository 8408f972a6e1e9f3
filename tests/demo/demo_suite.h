// A test suite over the demo host of the "demo_host" fixture: the connection strings that
// the programs build from its settings, read once for the suite.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "demo_odbc.h"

namespace demotest {

class HostSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { strings_ = std::make_unique<HostStrings>(hostStrings(KALVORA_DEMO_HOST)); }
  static void TearDownTestSuite() { strings_.reset(); }
  static const HostStrings& host() { return *strings_; }

 private:
  static inline std::unique_ptr<HostStrings> strings_;
};

}  // namespace demotest
