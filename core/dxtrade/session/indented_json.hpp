#pragma once
// A parsed JSON value written with indentation: two blanks per level, one member or element
// per line, members in the value's (sorted) key order; scalars as the compact writer spells
// them. For error texts that show a whole reply.

#include <string>

#include <nlohmann/json.hpp>

namespace morvalen::dxtrade {

std::string write_indented_json(const nlohmann::json& value);

}  // namespace morvalen::dxtrade
