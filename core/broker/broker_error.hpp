#pragma once
// BrokerError: why a broker operation or a broker connect failed. Its display text is what
// the commands hand to the page, so the texts are fixed.

#include <optional>
#include <ostream>
#include <string>
#include <system_error>

namespace morvalen::core {

enum class BrokerErrorKind {
  Config,
  Login,
  Http,
  WebSocket,
  Json,
  Io,
  LiveAccountGuard,
};

class BrokerError {
 public:
  static BrokerError config(std::string text);
  static BrokerError login(std::string text);
  static BrokerError http(std::string text);
  static BrokerError websocket(std::string text);
  // `text` is the JSON parser's own message.
  static BrokerError json(std::string text);
  // `text` is the description of the operating-system error.
  static BrokerError io(std::string text);
  static BrokerError io(const std::error_code& code);
  static BrokerError live_account_guard(std::string account, std::optional<bool> paper_money);

  BrokerErrorKind kind() const { return kind_; }
  // The payload text; for LiveAccountGuard the account id.
  const std::string& text() const { return text_; }
  const std::string& account() const { return text_; }
  std::optional<bool> paper_money() const { return paper_money_; }

  // "config error: ...", "login failed: ...", "live account guard: ..." and so on.
  std::string display() const;

  friend bool operator==(const BrokerError&, const BrokerError&) = default;

 private:
  BrokerError(BrokerErrorKind kind, std::string text, std::optional<bool> paper)
      : kind_(kind), text_(std::move(text)), paper_money_(paper) {}

  BrokerErrorKind kind_ = BrokerErrorKind::Config;
  std::string text_;
  std::optional<bool> paper_money_;
};

std::ostream& operator<<(std::ostream& out, const BrokerError& error);

}  // namespace morvalen::core
