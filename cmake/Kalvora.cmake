# Build helpers shared by every folder of the project.

# kalvora_component(<folder>): add the folder, and its tests under tests/<folder>,
# when it exists and is among KALVORA_COMPONENTS.
function(kalvora_component dir)
  if(NOT KALVORA_COMPONENTS STREQUAL "all" AND NOT dir IN_LIST KALVORA_COMPONENTS)
    return()
  endif()
  if(EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${PROJECT_SOURCE_DIR}/${dir} ${PROJECT_BINARY_DIR}/${dir})
  endif()
  if(KALVORA_TESTS AND EXISTS ${PROJECT_SOURCE_DIR}/tests/${dir}/CMakeLists.txt)
    add_subdirectory(${PROJECT_SOURCE_DIR}/tests/${dir} ${PROJECT_BINARY_DIR}/tests/${dir})
  endif()
endfunction()

# kalvora_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [ENVIRONMENT ...]
#                   [FIXTURES ...] [CONCURRENCY] [TIMEOUT seconds])
# A GoogleTest executable, run by CTest as one test of the same name.
#  CONCURRENCY: the executable exercises threads; scripts/test also builds it with
#               ThreadSanitizer and runs it (label "concurrency").
#  FIXTURES:    CTest fixtures the cases need (for example a PostgreSQL server).
function(kalvora_add_gtest name)
  cmake_parse_arguments(T "CONCURRENCY" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT;FIXTURES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    KALVORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KALVORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(labels ${T_LABELS})
  if(T_CONCURRENCY)
    list(APPEND labels concurrency)
    set_property(GLOBAL APPEND PROPERTY KALVORA_CONCURRENCY_TESTS ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(labels)
    set_tests_properties(${name} PROPERTIES LABELS "${labels}")
  endif()
  if(T_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  if(T_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
endfunction()

# kalvora_fixture_needs(<target>...): programs that a test fixture runs (the demo host's
# generator tools, the SQLite module). They are built with the concurrency tests too, since
# those may require the fixture.
function(kalvora_fixture_needs)
  set_property(GLOBAL APPEND PROPERTY KALVORA_FIXTURE_TARGETS ${ARGN})
endfunction()

# After all folders: a target that builds just the concurrency tests and what their
# fixtures run (for the ThreadSanitizer pass of scripts/test).
function(kalvora_finish_tests)
  get_property(conc GLOBAL PROPERTY KALVORA_CONCURRENCY_TESTS)
  get_property(tools GLOBAL PROPERTY KALVORA_FIXTURE_TARGETS)
  add_custom_target(concurrency_tests)
  if(conc OR tools)
    add_dependencies(concurrency_tests ${conc} ${tools})
  endif()
endfunction()

find_package(Threads REQUIRED)
