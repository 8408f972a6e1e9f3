# kalvora_postgres_fixture(<out-var>): registers, once per build tree, the CTest fixture
# "postgres" (tests postgres.start and postgres.stop running tests/support/postgres-fixture)
# and sets <out-var> to the folder of the cluster. Tests that need the server are
# registered with FIXTURES postgres and read <folder>/port, <folder>/user and
# <folder>/password (tests/support/postgres.h); the server listens on 127.0.0.1.
include(${CMAKE_CURRENT_LIST_DIR}/ServiceFixture.cmake)

function(kalvora_postgres_fixture out_var)
  kalvora_service_fixture(postgres kalvora-pg ${PROJECT_SOURCE_DIR}/tests/support/postgres-fixture 120 60 dir)
  set(${out_var} ${dir} PARENT_SCOPE)
endfunction()
