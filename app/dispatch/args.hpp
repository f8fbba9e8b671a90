#pragma once
// Decoding of a command's page arguments from its JSON argument object, with the error texts
// the page receives: "invalid args `{key}` for command `{command}`: {reason}".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/settings/payloads.hpp"
#include "platform/rt/result.hpp"
#include "platform/shell/command_call.hpp"

namespace morvalen::app::dispatch {

// The arguments of one call; every reader names the key and fails with the page's text.
class Args {
 public:
  Args(std::string_view command, const shell::CommandPayload& payload);

  Result<std::string> text(std::string_view key) const;
  Result<double> number(std::string_view key) const;
  // Null and an absent key both give none.
  Result<std::optional<double>> optional_number(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::uint64_t> unsigned_integer(std::string_view key) const;
  Result<std::int64_t> signed_integer(std::string_view key) const;
  Result<std::vector<std::string>> text_list(std::string_view key) const;
  // The value of a record argument, for the record's own reader; fails only when absent.
  Result<const nlohmann::json*> value(std::string_view key) const;

  // The text of a failed record read of `key`.
  std::string invalid(std::string_view key, std::string_view reason) const;

  // A record argument read by the record's own reader (JSON value -> Result<T, std::string>).
  template <class Read>
  auto record(std::string_view key, Read read) const
      -> Result<typename std::invoke_result_t<Read, const nlohmann::json&>::value_type> {
    auto v = value(key);
    if (!v)
      return err(std::move(v).error());
    auto r = read(**v);
    if (!r)
      return err(invalid(key, r.error()));
    return std::move(r).value();
  }

 private:
  Result<const nlohmann::json*> present(std::string_view key) const;

  std::string command_;
  const nlohmann::json* object_ = nullptr;  // none for a bytes payload
};

// The nine separate arguments of save_l2_settings. Kept out of the command's coroutine: nine
// results would make its frame large for no gain.
Result<settings::L2SettingsArgs> read_l2_settings_args(const Args& a);

}  // namespace morvalen::app::dispatch
