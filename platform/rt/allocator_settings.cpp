// The settings of the allocator the programs run with (jemalloc), read by it under this name
// before the first allocation. A background thread of its own hands free pages back to the
// system within about a second of their last use, so a busy burst's memory returns without
// any trimming of ours; pages it no longer needs are returned at once instead of being kept
// as lazily freed ones. Longer decays (5 s) left tens of megabytes of a busy day's order
// lists resident seconds after the lists were gone.

#include <jemalloc/jemalloc.h>

const char* malloc_conf = "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0";
