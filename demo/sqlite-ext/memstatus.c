/*
 * The demo host's SQLite runs without memory statistics.
 *
 * With them on (SQLite's default), every allocation and every free of every
 * connection in the process takes one global lock to keep the counters, and
 * request threads reading at once queue on it. SQLite takes the setting only
 * before its first use in a process, which is too late for the module's entry
 * point (the driver has opened the connection by then). So this module is also
 * what the demo's odbcinst.ini names as the driver: it depends on the SQLite
 * ODBC driver, whose entry points the driver manager finds through it, and the
 * constructor below runs when the driver manager loads it, before the driver
 * opens its first file.
 *
 * When SQLite is in use already (another library of the process opened a file
 * first), the call is refused and the statistics stay on; the demo host's
 * tests check that they are off.
 */
#include <sqlite3.h>

__attribute__((constructor)) static void kalvorahost_memory_statistics_off(void) {
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}
