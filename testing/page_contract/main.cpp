// Writes the page payload fixtures into a folder, or checks that the folder holds exactly what
// the back end writes now.
//
//   page_contract_fixtures write DIR   (re)writes every fixture and the index
//   page_contract_fixtures check DIR   fails, naming each file, when one differs or is missing

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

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

std::string excerpt(const std::string& text) {
  return text.size() > 300 ? text.substr(0, 300) + "..." : text;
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
      std::fprintf(
          stderr,
          "fixture %s differs from what the back end writes\n  back end: %s\n  fixture:  %s\n",
          file.c_str(), excerpt(want).c_str(), excerpt(*have).c_str());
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

int main(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[1]) != "write" && std::string(argv[1]) != "check")) {
    std::fprintf(stderr, "usage: %s write|check DIR\n", argv[0]);
    return 2;
  }
  const auto payloads = morvalen::testing::page_contract::page_payloads();
  const auto index = morvalen::testing::page_contract::index_json(payloads);
  const fs::path dir = argv[2];
  return std::string(argv[1]) == "write" ? write_all(dir, payloads, index)
                                         : check_all(dir, payloads, index);
}
