# kalvora_postgres_fixture(<out-var>): registers, once per build tree, the CTest fixture
# "postgres" (tests postgres.start and postgres.stop running tests/support/postgres-fixture)
# and sets <out-var> to the folder of the cluster. Tests that need the server are
# registered with FIXTURES postgres and read <folder>/port, <folder>/user and
# <folder>/password; the server listens on 127.0.0.1.
function(kalvora_postgres_fixture out_var)
  # Outside the build tree, which the postgres system user may not be able to reach; one
  # folder per build tree, so that two build trees can test at the same time.
  string(MD5 tree "${PROJECT_BINARY_DIR}")
  string(SUBSTRING "${tree}" 0 12 tree)
  set(dir /tmp/kalvora-pg-${tree})
  get_property(done GLOBAL PROPERTY KALVORA_POSTGRES_FIXTURE)
  if(NOT done)
    set_property(GLOBAL PROPERTY KALVORA_POSTGRES_FIXTURE TRUE)
    set(script ${PROJECT_SOURCE_DIR}/tests/support/postgres-fixture)
    add_test(NAME postgres.start COMMAND ${script} start ${dir})
    add_test(NAME postgres.stop COMMAND ${script} stop ${dir})
    set_tests_properties(postgres.start PROPERTIES FIXTURES_SETUP postgres TIMEOUT 120)
    set_tests_properties(postgres.stop PROPERTIES FIXTURES_CLEANUP postgres TIMEOUT 60)
  endif()
  set(${out_var} ${dir} PARENT_SCOPE)
endfunction()
