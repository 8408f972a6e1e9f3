// ThreadSanitizer suppressions for the demo-host tests (read only under -fsanitize=thread).
//
// Races outside this program's code, in the demo host's stand-ins for the real databases:
//  - the SQLite ODBC driver formats some diagnostics into static buffers of its own;
//  - every SQLite extension stores the API table SQLite hands it in one global on each
//    connection's load (the same value each time), kalvorahost included.
// Neither exists on a production host. Frames of our own code are never suppressed.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libsqlite3odbc.so\n"
         "race:sqlite3_kalvorahost_init\n";
}
