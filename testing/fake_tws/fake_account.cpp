#include "testing/fake_tws/fake_account.hpp"

namespace morvalen::testing {

FakeTwsAccount::FakeTwsAccount() : book_(std::make_shared<Book>()) {}

namespace {

void finish(std::vector<Fields>& out, FakeAnswerEnd end, Fields marker) {
  if (end == FakeAnswerEnd::Marker) {
    out.push_back(std::move(marker));
  } else if (end == FakeAnswerEnd::Close) {
    out.push_back({});
  }
}

}  // namespace

void FakeTwsAccount::install(FakeTws& fake) {
  auto book = book_;
  fake.on(61, [book](const Fields&) {
    std::lock_guard lock(book->mu);
    std::vector<Fields> out;
    for (const auto& p : book->positions) {
      out.push_back(position_message(p));
    }
    finish(out, book->positions_end, position_end_message());
    return out;
  });
  fake.on(16, [book](const Fields&) {
    std::lock_guard lock(book->mu);
    std::vector<Fields> out = book->orders;
    finish(out, book->orders_end, open_order_end_message());
    return out;
  });
  fake.on(62, [book](const Fields& req) {
    std::lock_guard lock(book->mu);
    const int id = req.size() > 2 ? std::atoi(req[2].c_str()) : 0;
    std::vector<Fields> out;
    for (const auto& r : book->summary) {
      out.push_back(account_summary_message(id, r.account, r.tag, r.value, r.currency));
    }
    out.push_back(account_summary_end_message(id));
    return out;
  });
}

void FakeTwsAccount::set_positions(std::vector<FakePosition> positions, FakeAnswerEnd end) {
  std::lock_guard lock(book_->mu);
  book_->positions = std::move(positions);
  book_->positions_end = end;
}

void FakeTwsAccount::set_open_orders(std::vector<Fields> messages, FakeAnswerEnd end) {
  std::lock_guard lock(book_->mu);
  book_->orders = std::move(messages);
  book_->orders_end = end;
}

void FakeTwsAccount::set_summary(std::vector<FakeSummaryRow> rows) {
  std::lock_guard lock(book_->mu);
  book_->summary = std::move(rows);
}

}  // namespace morvalen::testing
