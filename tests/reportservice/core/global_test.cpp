// The forms of a company number that the host's lookups are searched by.
#include <gtest/gtest.h>

#include "reportservice/core/global.h"

namespace kalvora::core {
namespace {

TEST(CompanyKeys, TheExactFormFirstThenTheOtherFormsOfTheSameNumber) {
  const struct {
    const char* Company;
    std::vector<std::string> Forms;
  } cases[] = {
      {"001", {"001", "1"}},
      {"1", {"1", "001"}},
      {" 1 ", {" 1 ", "1", "001"}},
      {"010", {"010", "10"}},
      {"10", {"10", "010"}},
      {"1234", {"1234"}},
      {"01234", {"01234", "1234"}},
      {"ab", {"ab"}},
      {"-1", {"-1"}},
      {"1a", {"1a"}},
      {"", {""}},
      {"99999999999", {"99999999999"}},  // too long for a company number: as passed only
  };
  for (const auto& c : cases) EXPECT_EQ(CompanyKeyForms(c.Company), c.Forms) << "'" << c.Company << "'";
}

}  // namespace
}  // namespace kalvora::core
