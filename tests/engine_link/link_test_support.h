#pragma once
// Helpers shared by the engine-link tests: waiting on a condition and looking
// at processes through /proc, shared with the rehearsal-link tests.
#include "proc_watch.h"
