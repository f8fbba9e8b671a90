#pragma once
// The whole runtime layer in one include: Runtime, tasks, the blocking pool, channels, watch,
// async mutex, ticker and wait_any.

#include "platform/rt/async_mutex.hpp"
#include "platform/rt/blocking_pool.hpp"
#include "platform/rt/bounded.hpp"
#include "platform/rt/channel.hpp"
#include "platform/rt/join_error.hpp"
#include "platform/rt/join_handle.hpp"
#include "platform/rt/result.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/spawn.hpp"
#include "platform/rt/spawn_blocking.hpp"
#include "platform/rt/thread_channel.hpp"
#include "platform/rt/ticker.hpp"
#include "platform/rt/unbounded.hpp"
#include "platform/rt/wait_any.hpp"
#include "platform/rt/watch.hpp"
