// ThreadSanitizer suppressions for this test program (read only under -fsanitize=thread).
//
// Cairo hands recently freed objects (patterns, contexts) between threads
// through lock-free pools built on atomics in its own, uninstrumented code, so
// ThreadSanitizer cannot see the ordering and reports reuse of such a block as a
// race. Charts share no cairo object between threads; these reports are
// suppressed for frames inside libcairo only.
extern "C" const char* __tsan_default_suppressions() { return "race:libcairo.so.2\n"; }
