/*
 * Sorts a benchmark program's arguments, then runs its benchmarks. The run time and core lists are
 * stored through the caller's reference and pointers before the library starts, so benchmarks can
 * read them; arguments that match neither are passed on in `rest`.
 */
#include "testing/bench_threads/bench_main.hpp"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>

#include "testing/bench_threads/threads.hpp"

namespace morvalen::testing {

int run_benchmarks(int argc, char** argv, std::chrono::seconds& run_time, int max_seconds,
                   std::initializer_list<CpuFlag> cpu_flags) {
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--run_seconds=")) {
      const std::string_view v = a.substr(14);
      int seconds = 0;
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), seconds);
      // from_chars stops at the first character it cannot use, so "5s" fails on `end`; a number
      // too large for int fails on `ec`.
      if (v.empty() || v.front() == '-' || ec != std::errc() || end != v.data() + v.size() ||
          seconds < 1 || seconds > max_seconds) {
        std::fprintf(stderr, "%s: expected a whole number of seconds from 1 to %d\n", argv[i],
                     max_seconds);
        return 2;
      }
      run_time = std::chrono::seconds(seconds);
      continue;
    }
    const CpuFlag* match = nullptr;
    for (const CpuFlag& f : cpu_flags)
      if (a.starts_with(f.flag))
        match = &f;
    if (!match) {
      rest.push_back(argv[i]);
      continue;
    }
    if (!parse_cpus(a.substr(match->flag.size()), *match->cpus)) {
      std::fprintf(stderr, "%s: expected a list of core numbers such as 6,7\n", argv[i]);
      return 2;
    }
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  // Initialize has removed the arguments it knows and lowered n, so what remains is unknown to
  // both parsers.
  if (benchmark::ReportUnrecognizedArguments(n, rest.data()))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace morvalen::testing
