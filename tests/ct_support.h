// Valgrind's client requests for the constant-time programs tests/ct_*.cc.
// Under valgrind's memcheck, memory marked undefined makes every branch or
// address that depends on it a reported error; without valgrind's header
// the marks do nothing and the programs still check their results.
#pragma once

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#else
#define VALGRIND_MAKE_MEM_UNDEFINED(p, n) ((void)(p), (void)(n))
#define VALGRIND_MAKE_MEM_DEFINED(p, n) ((void)(p), (void)(n))
#endif
