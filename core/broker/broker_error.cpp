#include "core/broker/broker_error.hpp"

namespace morvalen::core {

BrokerError BrokerError::config(std::string text) {
  return {BrokerErrorKind::Config, std::move(text), std::nullopt};
}
BrokerError BrokerError::login(std::string text) {
  return {BrokerErrorKind::Login, std::move(text), std::nullopt};
}
BrokerError BrokerError::http(std::string text) {
  return {BrokerErrorKind::Http, std::move(text), std::nullopt};
}
BrokerError BrokerError::websocket(std::string text) {
  return {BrokerErrorKind::WebSocket, std::move(text), std::nullopt};
}
BrokerError BrokerError::json(std::string text) {
  return {BrokerErrorKind::Json, std::move(text), std::nullopt};
}
BrokerError BrokerError::io(std::string text) {
  return {BrokerErrorKind::Io, std::move(text), std::nullopt};
}
BrokerError BrokerError::io(const std::error_code& code) {
  return io(code.message());
}
BrokerError BrokerError::live_account_guard(std::string account, std::optional<bool> paper_money) {
  return {BrokerErrorKind::LiveAccountGuard, std::move(account), paper_money};
}

std::string BrokerError::display() const {
  switch (kind_) {
    case BrokerErrorKind::Config:
      return "config error: " + text_;
    case BrokerErrorKind::Login:
      return "login failed: " + text_;
    case BrokerErrorKind::Http:
      return "HTTP error: " + text_;
    case BrokerErrorKind::WebSocket:
      return "WebSocket error: " + text_;
    case BrokerErrorKind::Json:
      return "JSON error: " + text_;
    case BrokerErrorKind::Io:
      return "IO error: " + text_;
    case BrokerErrorKind::LiveAccountGuard: {
      std::string paper = !paper_money_ ? "None" : (*paper_money_ ? "Some(true)" : "Some(false)");
      return "live account guard: account " + text_ +
             " is not a paper account (paperMoney=" + paper +
             "). Set allow_live = true to trade on live accounts.";
    }
  }
  return text_;
}

std::ostream& operator<<(std::ostream& out, const BrokerError& error) {
  return out << error.display();
}

}  // namespace morvalen::core
