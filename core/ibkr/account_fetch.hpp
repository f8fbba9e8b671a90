#pragma once
// The account-summary and position fetches over a connected TWS client, with the pure
// collectors that turn their answers into AccountMetrics and Position records.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/account_metrics.hpp"
#include "core/records/position.hpp"
#include "platform/rt/result.hpp"
#include "platform/tws/client.hpp"

namespace morvalen::ibkr {

// The 30 tags of the account-summary request, comma-separated.
extern const char* const kSummaryTags;

// A decimal number in its plain text form ("-12.5", "1e3"); none for anything else.
std::optional<double> ibkr_parse_number(std::string_view text);

// The summary rows of one account: tag to value. Where a tag comes once per currency, the
// BASE row decides; otherwise a later row replaces an earlier one.
class SummaryValues {
 public:
  explicit SummaryValues(std::string account) : account_(std::move(account)) {}
  // Folds one answer in; true when it ends the summary (its end marker).
  bool add(const tws::Message& message);
  bool empty() const { return values_.empty(); }
  std::optional<double> value(std::string_view tag) const;

 private:
  struct Value {
    double number = 0;
    bool base = false;
  };
  std::string account_;
  std::map<std::string, Value, std::less<>> values_;
};

std::optional<double> ibkr_summary_value(const SummaryValues& values, std::string_view tag);
// Nothing when the account sent no number at all.
std::optional<core::AccountMetrics> ibkr_metrics_from_summary(const SummaryValues& values);

// The position of one row; the caller keeps only rows of its account with a non-zero size.
core::Position ibkr_position_from_row(const tws::PositionRow& row);

// The non-zero positions of one account, in TWS's order.
class PositionList {
 public:
  explicit PositionList(std::string account) : account_(std::move(account)) {}
  // True when the answer ended with its marker.
  bool add(const tws::Message& message);
  bool complete() const { return complete_; }
  std::vector<core::Position> take() { return std::move(positions_); }

 private:
  std::string account_;
  std::vector<core::Position> positions_;
  bool complete_ = false;
};

// Waits at most `timeout` for each answer. Nothing when the request is refused, the account
// sent no number, or no answer came; the values that arrived before a lost connection count.
std::optional<core::AccountMetrics> ibkr_fetch_account_summary(tws::Client& client,
                                                               const std::string& account,
                                                               std::chrono::milliseconds timeout);

// Fails (with the reason, also written to standard error) when the request is refused or the
// answer ends or stalls before its end marker: a partial list is no list.
Result<std::vector<core::Position>, std::string> ibkr_fetch_positions(
    tws::Client& client, const std::string& account, std::chrono::milliseconds timeout);

}  // namespace morvalen::ibkr
