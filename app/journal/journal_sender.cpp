#include "app/journal/journal_sender.hpp"

#include <utility>

namespace morvalen::app::journal {

JournalSender::JournalSender(rt::BoundedSender<JournalMessage> tx)
    : tx_(std::move(tx)), shared_(std::make_shared<Shared>()) {}

std::optional<JournalBatch> JournalSender::changes(const std::string& account_id,
                                                   const std::vector<core::Order>& orders) const {
  if (orders.empty() || !shared_)
    return std::nullopt;
  std::vector<core::Order> changed;
  {
    std::lock_guard lock(shared_->mutex);
    changed = shared_->filter.changed(account_id, orders);
  }
  if (changed.empty())
    return std::nullopt;
  return JournalBatch{account_id, std::move(changed)};
}

void JournalSender::send_blocking(const std::string& account_id,
                                  const std::vector<core::Order>& orders) const {
  if (auto batch = changes(account_id, orders))
    (void)tx_.blocking_send(JournalMessage(std::move(*batch)));
}

boost::asio::awaitable<void> JournalSender::send(const std::string& account_id,
                                                 const std::vector<core::Order>& orders) const {
  auto batch = changes(account_id, orders);
  if (!batch)
    co_return;
  JournalMessage message(std::move(*batch));
  (void)co_await tx_.send(std::move(message));
}

bool JournalSender::send_shutdown() const {
  return static_cast<bool>(tx_.try_send(JournalShutdown{}));
}

}  // namespace morvalen::app::journal
