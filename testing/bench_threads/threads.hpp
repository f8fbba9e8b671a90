#pragma once
// The threads of a benchmark's runtimes: pinned to the cores given on its command line, named
// so a profile tells them apart, and their CPU clocks read, so a figure counts every thread of
// the part it names (the runtime's workers and its lane).

#include <time.h>

#include <string_view>
#include <vector>

#include "platform/rt/runtime.hpp"

namespace morvalen::testing {

// "6,7" -> {6, 7}; false on anything else.
bool parse_cpus(std::string_view text, std::vector<int>& out);

// Pins the calling thread to `cpus` (nothing when empty); false when the system refuses.
bool pin_this_thread(const std::vector<int>& cpus);

// Names each worker of `runtime` and pins it to `cpus` (when given); their CPU clocks.
std::vector<clockid_t> prepare_workers(rt::Runtime& runtime, const std::vector<int>& cpus,
                                       const char* name);

// Starts the runtime's lane (when not yet started), names and pins its thread; its CPU clock.
clockid_t prepare_lane(rt::Runtime& runtime, const std::vector<int>& cpus, const char* name);

// CPU time of the clocks' threads together, and of the whole process, in seconds.
double cpu_seconds(const std::vector<clockid_t>& clocks);
double process_cpu_seconds();

}  // namespace morvalen::testing
