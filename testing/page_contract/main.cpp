// Writes the page payload fixtures into a folder, or checks that the folder holds exactly what
// the back end writes now.
//
//   page_contract_fixtures write DIR   (re)writes every fixture and the index
//   page_contract_fixtures check DIR   fails, naming each file, when one differs or is missing
//   page_contract_fixtures read-args DIR   reads the records the page sends back, as the
//                                          back end's commands read them

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include <spdlog/spdlog.h>

#include "testing/page_contract/page_args.hpp"
#include "testing/page_contract/page_payloads.hpp"

namespace fs = std::filesystem;
using morvalen::testing::page_contract::PagePayload;

namespace {

constexpr const char* kIndexFile = "index.json";

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

// The text around the first place where `a` and `b` part.
std::string around(const std::string& text, std::size_t at) {
  const std::size_t from = at > 80 ? at - 80 : 0;
  return (from ? "..." : "") + text.substr(from, 160) + (from + 160 < text.size() ? "..." : "");
}

std::size_t first_difference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i])
    ++i;
  return i;
}

int write_all(const fs::path& dir, const std::vector<PagePayload>& payloads,
              const std::string& index) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.path().extension() == ".json")
      fs::remove(entry.path(), ec);
  for (const auto& p : payloads) {
    if (!write_text(dir / p.file, p.json + "\n")) {
      std::fprintf(stderr, "cannot write %s\n", (dir / p.file).c_str());
      return 1;
    }
  }
  if (!write_text(dir / kIndexFile, index + "\n")) {
    std::fprintf(stderr, "cannot write %s\n", (dir / kIndexFile).c_str());
    return 1;
  }
  std::printf("wrote %zu payloads to %s\n", payloads.size(), dir.c_str());
  return 0;
}

int check_all(const fs::path& dir, const std::vector<PagePayload>& payloads,
              const std::string& index) {
  int faults = 0;
  std::set<std::string> expected{kIndexFile};
  auto compare = [&](const std::string& file, const std::string& want) {
    expected.insert(file);
    auto have = read_text(dir / file);
    if (!have) {
      std::fprintf(stderr, "missing fixture %s\n", file.c_str());
      ++faults;
    } else if (*have != want) {
      const std::size_t at = first_difference(want, *have);
      std::fprintf(stderr,
                   "fixture %s differs from what the back end writes, at character %zu\n"
                   "  back end: %s\n  fixture:  %s\n",
                   file.c_str(), at, around(want, at).c_str(), around(*have, at).c_str());
      ++faults;
    }
  };
  for (const auto& p : payloads)
    compare(p.file, p.json + "\n");
  compare(kIndexFile, index + "\n");
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".json" && !expected.count(name)) {
      std::fprintf(stderr, "fixture %s is no longer written by the back end\n", name.c_str());
      ++faults;
    }
  }
  if (ec) {
    std::fprintf(stderr, "cannot read %s: %s\n", dir.c_str(), ec.message().c_str());
    ++faults;
  }
  if (faults) {
    std::fprintf(stderr,
                 "%d fixture(s) out of date: fix the side that is wrong; when the back end is "
                 "right, rewrite them with `page_contract_fixtures write %s` and rerun the page "
                 "tests\n",
                 faults, dir.c_str());
    return 1;
  }
  std::printf("%zu payloads match %s\n", payloads.size(), dir.c_str());
  return 0;
}

}  // namespace

int read_args(const fs::path& dir) {
  const auto faults = morvalen::testing::page_contract::page_arg_faults(dir);
  for (const auto& f : faults)
    std::fprintf(stderr, "%s\n", f.c_str());
  if (!faults.empty())
    return 1;
  std::printf("the page's records in %s read back unchanged\n", dir.c_str());
  return 0;
}

int main(int argc, char** argv) {
  // The emit helpers log each send; only their warnings matter here.
  spdlog::set_level(spdlog::level::warn);
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode != "write" && mode != "check" && mode != "read-args") {
    std::fprintf(stderr, "usage: %s write|check|read-args DIR\n", argv[0]);
    return 2;
  }
  if (mode == "read-args")
    return read_args(argv[2]);
  const auto payloads = morvalen::testing::page_contract::page_payloads();
  const auto index = morvalen::testing::page_contract::index_json(payloads);
  const fs::path dir = argv[2];
  return mode == "write" ? write_all(dir, payloads, index) : check_all(dir, payloads, index);
}
