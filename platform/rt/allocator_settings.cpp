// The settings of the allocator the programs run with (jemalloc), read by it under this name
// before the first allocation. A background thread of its own hands free pages back to the
// system a few seconds after a busy burst, so nothing of ours trims the heap; pages it no
// longer needs are returned at once instead of being kept as lazily freed ones.

#include <jemalloc/jemalloc.h>

const char* malloc_conf = "background_thread:true,dirty_decay_ms:5000,muzzy_decay_ms:0";
