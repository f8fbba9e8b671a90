#pragma once
// The settings records the page sends back (written by the page's tests from its own code),
// read through the back end's own argument readers.

#include <filesystem>
#include <string>
#include <vector>

namespace morvalen::testing::page_contract {

// One text per fault: a file missing or unknown, a record refused, a value changed on the way.
std::vector<std::string> page_arg_faults(const std::filesystem::path& dir);

}  // namespace morvalen::testing::page_contract
