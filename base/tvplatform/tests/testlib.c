/* A small shared library for the library-loading tests. */
int tv_testlib_answer(void) { return 42; }
