// The PostgreSQL cluster of the "postgres" test fixture (tests/support/PostgresFixture.cmake):
// the values the fixture wrote to its folder (KALVORA_PG_DIR, defined by the test's build
// entry) and psqlODBC's connection lines for it. The server listens on 127.0.0.1.
#pragma once

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvora::testsupport {

// One value the fixture wrote ("port", "user", "password"); throws when it is missing.
inline std::string PostgresFixtureValue(const std::string& name) {
  std::ifstream in(std::string(KALVORA_PG_DIR) + "/" + name);
  std::string value;
  std::getline(in, value);
  if (value.empty()) throw std::runtime_error("fixture file missing: " + name);
  return value;
}

// The connection lines for a user of the cluster, on the database postgres.
inline std::vector<std::string> PostgresParams(const std::string& user, const std::string& password) {
  return {"Server=127.0.0.1", "Port=" + PostgresFixtureValue("port"), "Database=postgres", "UID=" + user,
          "PWD=" + password};
}

// The same for the fixture's own user.
inline std::vector<std::string> PostgresParams() {
  return PostgresParams(PostgresFixtureValue("user"), PostgresFixtureValue("password"));
}

}  // namespace kalvora::testsupport
