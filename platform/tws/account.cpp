// Account requests: managed accounts, account summary, positions, profit and loss.

#include "platform/tws/client.hpp"
#include "platform/tws/detail/core.hpp"
#include "platform/tws/detail/encode.hpp"
#include "platform/tws/detail/fields.hpp"
#include "platform/tws/detail/protocol.hpp"

namespace morvalen::tws {

namespace detail {

Fields enc_start_api(int client_id) {
  // Version 2 carries the optional-capabilities field, which we leave empty.
  return FieldWriter().i(out::kStartApi).i(2).i(client_id).empty().take();
}

// Carries no request id, so the answer is matched by the route's kind, Accounts, and not by a
// number.
Fields enc_req_managed_accounts() {
  return FieldWriter().i(out::kReqManagedAccts).i(1).take();
}

Fields enc_req_ids() {
  return FieldWriter().i(out::kReqIds).i(1).i(1).take();
}

Fields enc_req_current_time() {
  return FieldWriter().i(out::kReqCurrentTime).i(1).take();
}

Fields enc_req_account_summary(int req_id, const std::string& group, const std::string& tags) {
  return FieldWriter().i(out::kReqAccountSummary).i(1).i(req_id).str(group).str(tags).take();
}

Fields enc_cancel_account_summary(int req_id) {
  return FieldWriter().i(out::kCancelAccountSummary).i(1).i(req_id).take();
}

Fields enc_req_positions() {
  return FieldWriter().i(out::kReqPositions).i(1).take();
}

Fields enc_cancel_positions() {
  return FieldWriter().i(out::kCancelPositions).i(1).take();
}

// The request id comes straight after the message code here, whereas the account summary has one
// more field between them. Fields are read by position, so their order must stay as it is.
Fields enc_req_pnl(int req_id, const std::string& account, const std::string& model_code) {
  return FieldWriter().i(out::kReqPnl).i(req_id).str(account).str(model_code).take();
}

Fields enc_cancel_pnl(int req_id) {
  return FieldWriter().i(out::kCancelPnl).i(req_id).take();
}

}  // namespace detail

using detail::Route;

// Turns a request into a plain call: opens a route, waits for one answer up to reply_timeout, and
// returns its list. The local subscription releases the route on every way out.
Result<std::vector<std::string>, Error> Client::managed_accounts() {
  auto route = std::make_shared<Route>();
  route->kind = Route::Kind::Accounts;
  auto sub = open(route, detail::enc_req_managed_accounts());
  if (!sub) {
    return err(std::move(sub).error());
  }
  auto r = sub->next_for(core().options().reply_timeout);
  if (r.state == ReadState::Item) {
    if (auto* m = std::get_if<ManagedAccounts>(&*r.item)) {
      return std::move(m->accounts);
    }
  }
  if (r.state == ReadState::Empty) {
    return err(Error{Error::Kind::Timeout, "no answer from TWS to the managed-accounts request"});
  }
  // Reached when the answers ended before a list came, which means the connection is gone.
  return err(core().closed_error());
}

Result<Subscription, Error> Client::account_summary(const std::string& group,
                                                    const std::string& tags) {
  auto route = std::make_shared<Route>();
  // The id is drawn first because the cancel and the request below must both carry it; with
  // different ids, releasing the subscription would not stop this request.
  route->id = next_request_id();
  route->cancel = detail::enc_cancel_account_summary(route->id);
  route->end_on_error = true;  // TWS drops a summary request it answers with an error
  return open(route, detail::enc_req_account_summary(route->id, group, tags));
}

// Has no request id, so the subscription reports -1 and the cancel names no request either. That
// is why positions requests take turns on a connection.
Result<Subscription, Error> Client::positions() {
  auto route = std::make_shared<Route>();
  route->kind = Route::Kind::Positions;
  route->cancel = detail::enc_cancel_positions();
  return open(route, detail::enc_req_positions());
}

Result<Subscription, Error> Client::pnl(const std::string& account, const std::string& model_code) {
  auto route = std::make_shared<Route>();
  route->id = next_request_id();
  // The cancel is encoded now and kept in the route, so that releasing the subscription needs
  // nothing but the route.
  route->cancel = detail::enc_cancel_pnl(route->id);
  route->end_on_error = true;  // TWS drops a P&L request it answers with an error
  return open(route, detail::enc_req_pnl(route->id, account, model_code));
}

}  // namespace morvalen::tws
