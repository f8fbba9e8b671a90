#include "core/dxtrade/rest/order_account.hpp"

namespace morvalen::dxtrade {
namespace {

std::string named(const std::optional<std::string>& account) {
  return account ? *account : std::string("none");
}

}  // namespace

core::BrokerResult<std::optional<std::string>> order_account(const DxTradeRestContext& c) {
  std::optional<std::string> selected = c.account_id.get();
  const auto shown = c.lists.current_account();
  if (shown && *shown != selected) {
    // The server moved the stream to another account on its own (or named none):
    // sending for the selected one would trade an account the page does not show.
    return err(core::BrokerError::websocket(
        "orders go to account " + named(selected) + " but the stream's current account is " +
        named(*shown) + "; choose the account again so that both agree"));
  }
  return selected;
}

}  // namespace morvalen::dxtrade
