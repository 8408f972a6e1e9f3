# Build helpers shared by every folder of the project.
#
# Layers. Headers are included by their path from the root of the repository
# ("platform/text/trim.h"), but no target sees the whole repository: each library
# publishes its own headers only, as links under <build>/include/<target>/<folder>/, and
# that folder is the library's PUBLIC include directory. A file can therefore include a
# header only when its target links the library that owns it, directly or through a
# PUBLIC link; a wrong include fails to compile. Every target is made with the helpers
# below, which also give it the project's compile options (kalvora_options).

# kalvora_options: the compile and link options of every target (warnings, the sanitizer).
add_library(kalvora_options INTERFACE)
target_compile_options(kalvora_options INTERFACE -Wall -Wextra)
if(KALVORA_WERROR)
  target_compile_options(kalvora_options INTERFACE -Werror)
endif()
if(KALVORA_SANITIZE)
  target_compile_options(kalvora_options INTERFACE -fsanitize=${KALVORA_SANITIZE} -fno-omit-frame-pointer)
  target_link_options(kalvora_options INTERFACE -fsanitize=${KALVORA_SANITIZE})
endif()

# kalvora_component(<folder>): add the folder, and its tests under tests/<folder>,
# when it is among KALVORA_COMPONENTS.
function(kalvora_component dir)
  if(NOT KALVORA_COMPONENTS STREQUAL "all" AND NOT dir IN_LIST KALVORA_COMPONENTS)
    return()
  endif()
  kalvora_require(${dir})
  if(KALVORA_TESTS AND EXISTS ${PROJECT_SOURCE_DIR}/tests/${dir}/CMakeLists.txt)
    add_subdirectory(${PROJECT_SOURCE_DIR}/tests/${dir} ${PROJECT_BINARY_DIR}/tests/${dir})
  endif()
endfunction()

# kalvora_require(<folder>...): add the folders (not their tests) unless they are added
# already. For a folder that needs another one when only some components are built.
function(kalvora_require)
  foreach(dir ${ARGN})
    get_property(added GLOBAL PROPERTY KALVORA_ADDED_FOLDERS)
    if(dir IN_LIST added)
      continue()
    endif()
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      message(FATAL_ERROR "No component in ${dir}")
    endif()
    set_property(GLOBAL APPEND PROPERTY KALVORA_ADDED_FOLDERS ${dir})
    add_subdirectory(${PROJECT_SOURCE_DIR}/${dir} ${PROJECT_BINARY_DIR}/${dir})
  endforeach()
endfunction()

# kalvora_library(<name> [MODULE|SHARED] <source>... [HEADERS <header>...])
# A library of the current folder (static unless MODULE or SHARED) with the project's
# options. A static library publishes HEADERS (default: every *.h of the folder) as
# described above; give HEADERS when a folder holds two libraries.
function(kalvora_library name)
  cmake_parse_arguments(L "MODULE;SHARED" "" "HEADERS" ${ARGN})
  if(L_MODULE)
    add_library(${name} MODULE ${L_UNPARSED_ARGUMENTS})
  elseif(L_SHARED)
    add_library(${name} SHARED ${L_UNPARSED_ARGUMENTS})
  else()
    add_library(${name} STATIC ${L_UNPARSED_ARGUMENTS})
    kalvora_publish_headers(${name} ${L_HEADERS})
  endif()
  target_link_libraries(${name} PRIVATE kalvora_options)
endfunction()

# kalvora_executable(<name> <source>...): a program (or test helper program) with the
# project's options. It sees the headers of what it links.
function(kalvora_executable name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE kalvora_options)
endfunction()

# kalvora_publish_headers(<target> [<header>...]): link the headers (default: every *.h
# of the current folder) into <build>/include/<target>/<folder>/ and make that the
# target's PUBLIC include directory. Links of headers no longer listed are removed.
function(kalvora_publish_headers target)
  set(headers ${ARGN})
  if(NOT headers)
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(stage ${PROJECT_BINARY_DIR}/include/${target})
  file(MAKE_DIRECTORY ${stage}/${folder})
  file(GLOB present RELATIVE ${stage}/${folder} ${stage}/${folder}/*)
  foreach(header ${present})
    if(NOT header IN_LIST headers)
      file(REMOVE ${stage}/${folder}/${header})
    endif()
  endforeach()
  foreach(header ${headers})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
      message(FATAL_ERROR "${target}: no header ${header} in ${folder}")
    endif()
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${stage}/${folder}/${header} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${stage})
endfunction()

# kalvora_layer_includes(<target> <library>...): the published headers of the libraries,
# without linking them (for the fuzz programs, which compile a library's sources
# themselves under other options).
function(kalvora_layer_includes target)
  foreach(library ${ARGN})
    target_include_directories(${target} PRIVATE ${PROJECT_BINARY_DIR}/include/${library})
  endforeach()
endfunction()

# kalvora_tests: the tests' own helpers ("tests/support/tempfolder.h",
# "tests/platform/http/http_client.h"), which every test program sees.
add_library(kalvora_tests INTERFACE)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/include/kalvora_tests)
file(CREATE_LINK ${PROJECT_SOURCE_DIR}/tests ${PROJECT_BINARY_DIR}/include/kalvora_tests/tests SYMBOLIC)
target_include_directories(kalvora_tests INTERFACE ${PROJECT_BINARY_DIR}/include/kalvora_tests)

# kalvora_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [ENVIRONMENT ...]
#                   [FIXTURES ...] [CONCURRENCY] [DISCOVER] [TIMEOUT seconds])
# A GoogleTest executable. It links kalvora_options, kalvora_tests and LIBS: the libraries
# whose headers it includes.
#  DISCOVER:    CTest lists each test case as a test of its own, "<name>.<Suite>.<Case>"
#               (for unit-test programs: no fixture, no server or database started, a
#               cheap start, so that running each case in a process of its own costs
#               little). The cases are listed when CTest runs, not when the program is built.
#               Otherwise the executable is one test named <name>.
#  CONCURRENCY: the executable exercises threads; scripts/test also builds it with
#               ThreadSanitizer and runs it (label "concurrency").
#  FIXTURES:    CTest fixtures the cases need (for example a PostgreSQL server).
function(kalvora_add_gtest name)
  cmake_parse_arguments(T "CONCURRENCY;DISCOVER" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT;FIXTURES" ${ARGN})
  kalvora_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kalvora_tests GTest::gtest GTest::gtest_main GTest::gmock
                                        Threads::Threads)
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
  if(T_DISCOVER)
    if(T_FIXTURES)
      message(FATAL_ERROR "${name}: DISCOVER is for tests that need no fixture")
    endif()
    gtest_discover_tests(${name}
      TEST_PREFIX "${name}."
      EXTRA_ARGS --gtest_color=no
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_LIST ${name}_TESTS)
    # The properties are set by a CTest script of their own, read after the one that lists
    # the cases: the PROPERTIES of gtest_discover_tests would split a list (two labels).
    set(script "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES TIMEOUT ${T_TIMEOUT}")
    if(labels)
      string(APPEND script " LABELS [==[${labels}]==]")
    endif()
    if(T_ENVIRONMENT)
      string(APPEND script " ENVIRONMENT [==[${T_ENVIRONMENT}]==]")
    endif()
    string(APPEND script ")\nendif()\n")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake "${script}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
    return()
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

# After all folders: every target must have been made with the helpers above (so that it
# has the project's options); and, with the tests, a target that builds just the
# concurrency tests and what their fixtures run (for the ThreadSanitizer pass of
# scripts/test).
function(kalvora_finish)
  kalvora_check_options(${PROJECT_SOURCE_DIR})
  if(NOT KALVORA_TESTS)
    return()
  endif()
  get_property(conc GLOBAL PROPERTY KALVORA_CONCURRENCY_TESTS)
  get_property(tools GLOBAL PROPERTY KALVORA_FIXTURE_TARGETS)
  add_custom_target(concurrency_tests)
  if(conc OR tools)
    add_dependencies(concurrency_tests ${conc} ${tools})
  endif()
endfunction()

function(kalvora_check_options dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY)$")
      get_target_property(links ${target} LINK_LIBRARIES)
      if(NOT "kalvora_options" IN_LIST links)
        message(FATAL_ERROR "${target} (in ${dir}) is not made with kalvora_library or kalvora_executable")
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    kalvora_check_options(${sub})
  endforeach()
endfunction()

find_package(Threads REQUIRED)
