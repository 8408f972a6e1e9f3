# kalvora_slapd_fixture(<out-var>): registers, once per build tree, the CTest fixture
# "slapd" (tests slapd.start and slapd.stop running tests/support/slapd-fixture) and sets
# <out-var> to the folder of the directory. Tests that need the directory are registered
# with FIXTURES slapd and read <folder>/port and <folder>/suffix; slapd listens on
# 127.0.0.1. The users and their passwords are listed in tests/support/slapd-fixture.
function(kalvora_slapd_fixture out_var)
  # One folder per build tree, so that two build trees can test at the same time.
  string(MD5 tree "${PROJECT_BINARY_DIR}")
  string(SUBSTRING "${tree}" 0 12 tree)
  set(dir /tmp/kalvora-ldap-${tree})
  get_property(done GLOBAL PROPERTY KALVORA_SLAPD_FIXTURE)
  if(NOT done)
    set_property(GLOBAL PROPERTY KALVORA_SLAPD_FIXTURE TRUE)
    set(script ${PROJECT_SOURCE_DIR}/tests/support/slapd-fixture)
    add_test(NAME slapd.start COMMAND ${script} start ${dir})
    add_test(NAME slapd.stop COMMAND ${script} stop ${dir})
    set_tests_properties(slapd.start PROPERTIES FIXTURES_SETUP slapd TIMEOUT 60)
    set_tests_properties(slapd.stop PROPERTIES FIXTURES_CLEANUP slapd TIMEOUT 30)
  endif()
  set(${out_var} ${dir} PARENT_SCOPE)
endfunction()
