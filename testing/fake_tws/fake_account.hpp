#pragma once
// FakeTwsAccount: the account side of a FakeTws as one editable book. Installed on a fake, it
// answers the positions, all-open-orders and account-summary requests from the book's current
// contents; tests change the book between requests and push order updates and P&L themselves.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/fake_tws/fake_tws.hpp"
#include "testing/fake_tws/tws_messages.hpp"

namespace morvalen::testing {

struct FakeSummaryRow {
  std::string account;
  std::string tag;
  std::string value;
  std::string currency = "USD";
};

// How an answer ends: with its end marker, without one (TWS goes silent), or with the session
// closing before the marker.
enum class FakeAnswerEnd { Marker, Silent, Close };

class FakeTwsAccount {
 public:
  FakeTwsAccount();
  // Answers message ids 61 (positions), 16 (all open orders) and 62 (account summary).
  void install(FakeTws& fake);

  void set_positions(std::vector<FakePosition> positions,
                     FakeAnswerEnd end = FakeAnswerEnd::Marker);
  // Open orders and their statuses, in the order they go out.
  void set_open_orders(std::vector<Fields> messages, FakeAnswerEnd end = FakeAnswerEnd::Marker);
  void set_summary(std::vector<FakeSummaryRow> rows);

 private:
  struct Book {
    std::mutex mu;
    std::vector<FakePosition> positions;
    FakeAnswerEnd positions_end = FakeAnswerEnd::Marker;
    std::vector<Fields> orders;
    FakeAnswerEnd orders_end = FakeAnswerEnd::Marker;
    std::vector<FakeSummaryRow> summary;
  };
  std::shared_ptr<Book> book_;
};

}  // namespace morvalen::testing
