#pragma once

// Marks the part of a run that callgrind counts (started with --instr-atstart=no); without
// valgrind's headers the marks do nothing.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif
