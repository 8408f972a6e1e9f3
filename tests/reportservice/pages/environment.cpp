// The test database lives for the whole test program.
#include <gtest/gtest.h>

#include "tests/reportservice/pages/reporttestdb.h"

namespace {

// Registers, during static initialisation, an environment that builds the report test database
// before the first test runs and drops it after the last one; GoogleTest owns the registered
// object.
class TDatabaseEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { FDatabase = std::make_unique<kalvora::pages::testing::TReportTestDatabase>(); }
  void TearDown() override { FDatabase.reset(); }

 private:
  std::unique_ptr<kalvora::pages::testing::TReportTestDatabase> FDatabase;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TDatabaseEnvironment);

}  // namespace
