# kalvora_slapd_fixture(<out-var>): registers, once per build tree, the CTest fixture
# "slapd" (tests slapd.start and slapd.stop running tests/support/slapd-fixture) and sets
# <out-var> to the folder of the directory. Tests that need the directory are registered
# with FIXTURES slapd and read <folder>/port and <folder>/suffix; slapd listens on
# 127.0.0.1. The users and their passwords are listed in tests/support/slapd-fixture.
include(${CMAKE_CURRENT_LIST_DIR}/ServiceFixture.cmake)

function(kalvora_slapd_fixture out_var)
  kalvora_service_fixture(slapd kalvora-ldap ${PROJECT_SOURCE_DIR}/tests/support/slapd-fixture 60 30 dir)
  set(${out_var} ${dir} PARENT_SCOPE)
endfunction()
