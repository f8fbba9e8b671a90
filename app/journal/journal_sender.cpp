/*
 * Forwards sends to the shared queue through a link that all copies of a sender hold, and closes
 * the queue when that link is destroyed. A default-constructed sender has no link: it ignores
 * sends, reports itself closed and holds 0 rows.
 */
#include "app/journal/journal_sender.hpp"

#include <utility>

namespace morvalen::app::journal {

JournalSender::Link::~Link() {
  if (queue)
    queue->close_senders();
}

JournalSender::JournalSender(std::shared_ptr<JournalQueue> queue)
    : link_(std::make_shared<Link>(std::move(queue))) {}

void JournalSender::send(const std::string& account_id,
                         const std::vector<core::Order>& orders) const {
  if (link_ && link_->queue)
    link_->queue->push(account_id, orders);
}

bool JournalSender::send_shutdown() const {
  return link_ && link_->queue && link_->queue->push_shutdown();
}

bool JournalSender::is_closed() const {
  return !link_ || !link_->queue || link_->queue->ended();
}

std::size_t JournalSender::held_rows() const {
  return link_ && link_->queue ? link_->queue->held_rows() : 0;
}

}  // namespace morvalen::app::journal
