// ThreadSanitizer suppressions for the demo-host tests (read only under -fsanitize=thread).
//
// One race outside this program's code, in the demo host's stand-in for the real
// databases: every SQLite extension stores the API table SQLite hands it in one global on
// each connection's load (the same value each time), kalvorahost included. It does not
// exist on a production host. Frames of our own code are never suppressed.
extern "C" const char* __tsan_default_suppressions() { return "race:sqlite3_kalvorahost_init\n"; }
