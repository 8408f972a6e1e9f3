# The ODBC drivers that the tests and the demo host register in odbcinst.ini files of their
# own: found by file name where the distribution installs them (Debian: the odbc/ folder
# under the multiarch library folder, /usr/lib/<CMAKE_LIBRARY_ARCHITECTURE>/odbc), so no
# build file names an architecture.
#
#   include(OdbcDrivers)
#   ${KALVORA_SQLITE_ODBC_DRIVER}    libsqlite3odbc.so (package libsqliteodbc)
#   ${KALVORA_POSTGRES_ODBC_DRIVER}  psqlodbcw.so (package odbc-postgresql)
#   kalvora_test_odbcinst(...)       an odbcinst.ini of a test's own that registers them
#
# A driver that is missing is reported once with its package; the variable then names the
# multiarch place, so the tests that need it fail with the driver manager's own message.

# kalvora_find_odbc_driver(<variable> <file name> <package>)
function(kalvora_find_odbc_driver variable file package)
  find_library(${variable} NAMES ${file} PATH_SUFFIXES odbc
    DOC "The ODBC driver ${file} (package ${package})")
  if(${variable})
    return()
  endif()
  get_property(warned GLOBAL PROPERTY KALVORA_ODBC_DRIVER_WARNED_${variable})
  if(NOT warned)
    message(WARNING "${file} not found (package ${package}); the tests that read through it fail")
    set_property(GLOBAL PROPERTY KALVORA_ODBC_DRIVER_WARNED_${variable} TRUE)
  endif()
  set(${variable} /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/odbc/${file} PARENT_SCOPE)
endfunction()

kalvora_find_odbc_driver(KALVORA_SQLITE_ODBC_DRIVER libsqlite3odbc.so libsqliteodbc)
kalvora_find_odbc_driver(KALVORA_POSTGRES_ODBC_DRIVER psqlodbcw.so odbc-postgresql)

# kalvora_test_odbcinst(<folder> [SQLITE <driver name>...] [POSTGRES]): writes
# <folder>/odbcinst.ini for tests that point ODBCSYSINI at <folder>: each driver name after
# SQLITE registered as the SQLite ODBC driver (standing in for the programs' IBM i and SQL
# Server drivers), and with POSTGRES "PostgreSQL Unicode" as psqlODBC.
function(kalvora_test_odbcinst folder)
  cmake_parse_arguments(O "POSTGRES" "" "SQLITE" ${ARGN})
  set(text "[ODBC]\nTrace = No\n")
  foreach(name IN LISTS O_SQLITE)
    string(APPEND text "\n[${name}]\nDescription = SQLite standing in for ${name}\n"
      "Driver = ${KALVORA_SQLITE_ODBC_DRIVER}\n")
  endforeach()
  if(O_POSTGRES)
    string(APPEND text "\n[PostgreSQL Unicode]\nDescription = PostgreSQL through psqlODBC\n"
      "Driver = ${KALVORA_POSTGRES_ODBC_DRIVER}\n")
  endif()
  file(WRITE ${folder}/odbcinst.ini "${text}")
endfunction()
