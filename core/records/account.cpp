/*
 * The writers hand the account to the shared record templates, which take their keys and order
 * from RecordInfo<Account>; no reader is defined here.
 */
#include "core/records/account.hpp"

namespace morvalen::core {

void serialize_account(const Account& account, std::string& out) {
  write_record(out, account);
}
std::string serialize_account(const Account& account) {
  return record_to_json_text(account);
}
nlohmann::json serialize_account_value(const Account& account) {
  return record_to_json_value(account);
}
std::string debug_text(const Account& account) {
  return record_debug_text(account);
}

}  // namespace morvalen::core
