#pragma once
// The main of a benchmark program that takes its run time and the cores of its threads on the
// command line before the benchmark library reads the rest.

#include <chrono>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace morvalen::testing {

struct CpuFlag {
  std::string_view flag;  // e.g. "--client_cpus="
  std::vector<int>* cpus;
};

// Takes --run_seconds=N (1 to max_seconds) into `run_time` and each flag of `cpu_flags`, runs
// the registered benchmarks and returns the program's exit code (2 on a bad flag).
int run_benchmarks(int argc, char** argv, std::chrono::seconds& run_time, int max_seconds,
                   std::initializer_list<CpuFlag> cpu_flags);

}  // namespace morvalen::testing
