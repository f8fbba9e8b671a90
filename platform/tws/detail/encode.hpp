/*
 * Turns typed arguments into the ordered field list of one request, without a connection or shared
 * state. The resulting Fields is what Core's post and send accept, and what a Route keeps as its
 * cancel. Functions with a version parameter can vary their layout by server; the rest write one
 * layout for the whole announced range. A request and its cancel are paired by req_id, so both
 * need the same value.
 */
#pragma once
// Pure encoders: the fields of every request this client sends, for a given server version.

#include <string>

#include "platform/tws/types.hpp"
#include "platform/tws/wire.hpp"

namespace morvalen::tws::detail {

Fields enc_start_api(int client_id);

Fields enc_req_managed_accounts();
Fields enc_req_ids();
Fields enc_req_current_time();
Fields enc_req_account_summary(int req_id, const std::string& group, const std::string& tags);
Fields enc_cancel_account_summary(int req_id);
Fields enc_req_positions();
Fields enc_cancel_positions();
Fields enc_req_pnl(int req_id, const std::string& account, const std::string& model_code);
Fields enc_cancel_pnl(int req_id);

Fields enc_req_all_open_orders();
Fields enc_place_order(int version, int order_id, const Contract& c, const Order& o);
Fields enc_cancel_order(int version, int order_id);

Fields enc_req_matching_symbols(int req_id, const std::string& pattern);
Fields enc_req_contract_details(int version, int req_id, const Contract& c);

Fields enc_req_market_depth(int req_id, const Contract& c, int rows, bool smart_depth);
// Takes smart_depth again because the cancel message carries the flag too; pass the value the
// request was made with.
Fields enc_cancel_market_depth(int req_id, bool smart_depth);
Fields enc_req_tick_by_tick(int req_id, const Contract& c, const std::string& tick_type,
                            int number_of_ticks, bool ignore_size);
Fields enc_cancel_tick_by_tick(int req_id);
Fields enc_req_market_data(int req_id, const Contract& c, const std::string& generic_ticks,
                           bool snapshot, bool regulatory_snapshot);
Fields enc_cancel_market_data(int req_id);

}  // namespace morvalen::tws::detail
