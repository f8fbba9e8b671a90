// The asynchronous commands: each reads its page arguments in table order, then runs the
// function of the subsystem that owns it.

#include "app/dispatch/commands.hpp"

#include "app/journal/session_orders.hpp"
#include "app/market_data/connect_l1.hpp"
#include "app/market_data/connect_l2.hpp"
#include "app/market_data/connect_symbol.hpp"
#include "app/market_data/depth_setting.hpp"
#include "app/market_data/depth_toggles.hpp"
#include "app/market_data/teardown.hpp"
#include "app/settings/settings_commands.hpp"
#include "app/trading/lifecycle.hpp"
#include "app/trading_cmds/trading_cmds.hpp"
#include "core/settings/hotkeys_json.hpp"

namespace morvalen::app::dispatch::commands {

namespace {

using Answer = shell::CommandAnswer;
using boost::asio::awaitable;

// The answer of a command: its failure text, or its value as `write` puts it in JSON.
template <class T, class Write>
Answer written_answer(const Result<T>& r, Write write) {
  // On failure `write` isn't called and the error text becomes the answer. On success `write` gets
  // a const reference, so the result stays intact, and what it returns must convert to an Answer.
  if (!r)
    return err(r.error());
  return write(*r);
}

// The answer of a command that returns a record (its fields declared once for core's writer).
template <class T>
Answer record_answer(const Result<T>& r) {
  return written_answer(r, [](const T& v) { return core::record_to_json_text(v); });
}

// The answer of a command that returns a value of record kind K (a list, an optional record).
template <class K>
Answer kind_answer(const Result<typename K::type>& r) {
  // `K` appears in the parameter only as `K::type`, from which the compiler can't deduce it, so
  // callers have to name the kind. The same kind then picks both the value's type and its writer.
  return written_answer(r,
                        [](const typename K::type& v) { return core::value_to_json_text<K>(v); });
}

// For commands that have nothing to return: success is the JSON value null, so the page still gets
// a valid JSON answer.
Answer null_answer(const Result<void>& r) {
  if (!r)
    return err(r.error());
  return json_null();
}

// The answer of a command that returns a plain text (the broker's message, a label).
Answer text_answer(const Result<std::string>& r) {
  // The text is turned into a JSON string first. A text that already is JSON mustn't go through
  // here, or the page would get it as one quoted string.
  return written_answer(r, [](const std::string& v) { return json_string_text(v); });
}

// The decimal digits of an unsigned integer are already a valid JSON number, so no further writing
// is needed.
Answer number_answer(const Result<std::uint64_t>& r) {
  return written_answer(r, [](std::uint64_t v) { return std::to_string(v); });
}

Answer bool_answer(const Result<bool>& r) {
  return written_answer(r, &json_bool_text);
}

}  // namespace

// Ends the coroutine with the argument's failure text.
#define READ_ARG(var, expr) \
  auto var = (expr);        \
  if (!var)                 \
    co_return Answer(err(std::move(var).error()));

// The pattern the other commands follow: make a context, await the subsystem's function, turn its
// result into an answer. `ctx` is a local of the coroutine, so it stays alive across the co_await.
// `call` is only a reference, so the caller has to keep it alive until the coroutine has finished.
awaitable<Answer> connect_broker(Call& call) {
  CommandContext ctx = call.context();
  auto r = co_await trading::connect_broker(ctx);
  co_return null_answer(r);
}

awaitable<Answer> disconnect_broker(Call& call) {
  CommandContext ctx = call.context();
  auto r = co_await trading::disconnect_broker(ctx);
  co_return null_answer(r);
}

awaitable<Answer> switch_account(Call& call) {
  // READ_ARG declares `account_id` as the whole Result, so the value is reached with `*`. It
  // expands to several statements and can't serve as the body of an `if` without braces. Arguments
  // are read before the context is made, so a bad one ends the command before its subsystem is
  // called.
  READ_ARG(account_id, call.args.text("accountId"));
  CommandContext ctx = call.context();
  auto r = co_await trading_cmds::switch_account(ctx, std::move(*account_id));
  co_return null_answer(r);
}

awaitable<Answer> get_trading_state(Call& call) {
  CommandContext ctx = call.context();
  auto r = co_await trading_cmds::get_trading_state(ctx);
  // Returning here means that a failed read of the state doesn't wait for the lock below.
  if (!r)
    co_return err(r.error());
  // The order texts are shared between calls through the state, so one answer at a time may use
  // them. The lock is taken only after the state has been fetched, and it is held until the
  // answer's text is complete, since locals are destroyed after the returned value has been built.
  auto texts = co_await ctx.state->answer_order_texts.lock();
  co_return trading_cmds::trading_state_answer_text(*r, *texts);
}

// The order of the reads decides which error the page sees: with both `symbol` and `quantity`
// missing, it hears of `symbol`. Only the JSON types are checked at this level, so the texts for
// side, order type and tif go on exactly as the page sent them.
awaitable<Answer> place_order(Call& call) {
  READ_ARG(symbol, call.args.text("symbol"));
  READ_ARG(side, call.args.text("side"));
  READ_ARG(order_type, call.args.text("orderType"));
  READ_ARG(quantity, call.args.number("quantity"));
  // Null or a missing key gives an empty optional, which is passed on as such, so the order
  // function can tell "no price" from a price of 0. A price sent as text is still an error.
  READ_ARG(price, call.args.optional_number("price"));
  READ_ARG(stop_price, call.args.optional_number("stopPrice"));
  READ_ARG(tif, call.args.text("tif"));
  trading_cmds::PlaceOrderArgs args;
  args.symbol = std::move(*symbol);
  args.side = std::move(*side);
  args.order_type = std::move(*order_type);
  args.quantity = *quantity;
  args.price = *price;
  args.stop_price = *stop_price;
  args.tif = std::move(*tif);
  CommandContext ctx = call.context();
  auto r = co_await trading_cmds::place_order(ctx, std::move(args));
  co_return text_answer(r);
}

// The key is the order chain's id, not the order's own id, and the page gets back the text that
// the cancel function returns.
awaitable<Answer> cancel_order(Call& call) {
  READ_ARG(chain, call.args.text("orderChainId"));
  CommandContext ctx = call.context();
  auto r = co_await trading_cmds::cancel_order(ctx, std::move(*chain));
  co_return text_answer(r);
}

awaitable<Answer> close_position(Call& call) {
  READ_ARG(code, call.args.text("positionCode"));
  READ_ARG(symbol, call.args.text("symbol"));
  CommandContext ctx = call.context();
  auto r = co_await trading_cmds::close_position(ctx, std::move(*code), std::move(*symbol));
  co_return text_answer(r);
}

awaitable<Answer> close_symbol_position(Call& call) {
  READ_ARG(symbol, call.args.text("symbol"));
  // Any JSON number is accepted, so 0.5 and 1 both pass and no range is applied at this point. The
  // optional price follows the same rule as in place_order.
  READ_ARG(fraction, call.args.number("fraction"));
  READ_ARG(price, call.args.optional_number("price"));
  CommandContext ctx = call.context();
  auto r = co_await trading_cmds::close_symbol_position(ctx, std::move(*symbol), *fraction, *price);
  co_return text_answer(r);
}

awaitable<Answer> search_symbol(Call& call) {
  READ_ARG(query, call.args.text("query"));
  CommandContext ctx = call.context();
  auto r = co_await trading_cmds::search_symbol(ctx, std::move(*query));
  // An empty optional is a successful result here, distinct from a failed search, which is
  // answered with its error text. The kind is spelled out from the inside: a symbol record,
  // wrapped as optional.
  co_return kind_answer<core::OptionalKind<core::RecordKind<trading_cmds::SymbolRecord>>>(r);
}

awaitable<Answer> subscribe_quotes(Call& call) {
  // The list is taken whole or not at all: one entry that isn't a string ends the command before
  // anything is subscribed.
  READ_ARG(symbols, call.args.text_list("symbols"));
  CommandContext ctx = call.context();
  auto r = co_await trading_cmds::subscribe_quotes(ctx, std::move(*symbols));
  co_return null_answer(r);
}

awaitable<Answer> refresh(Call& call) {
  CommandContext ctx = call.context();
  auto r = co_await trading::refresh(ctx);
  co_return null_answer(r);
}

awaitable<Answer> get_hotkeys(Call& call) {
  CommandContext ctx = call.context();
  auto r = co_await trading_cmds::get_hotkeys(ctx);
  // Hotkeys have a writer of their own in core, so its function is passed directly instead of
  // going through the record writer. save_hotkeys reads them back with the matching function from
  // core.
  co_return written_answer(r, &core::hotkeys_to_json_text);
}

awaitable<Answer> get_short_locate_destinations(Call& call) {
  CommandContext ctx = call.context();
  auto r = co_await trading_cmds::get_short_locate_destinations(ctx);
  // The kinds nest as the value does: a list of plain texts here, a list of records in
  // get_short_locate_requests.
  co_return kind_answer<core::ListKind<core::TextKind>>(r);
}

awaitable<Answer> get_short_locate_requests(Call& call) {
  CommandContext ctx = call.context();
  auto r = co_await trading_cmds::get_short_locate_requests(ctx);
  co_return kind_answer<core::ListKind<core::RecordKind<core::ShortLocateRequest>>>(r);
}

awaitable<Answer> request_short_locate(Call& call) {
  READ_ARG(symbol, call.args.text("symbol"));
  // Read as a whole number, unlike the quantity of place_order: 100 passes, while 100.5 and 100.0
  // are rejected as the wrong type. A negative number gets through this reader, since the type is
  // signed.
  READ_ARG(quantity, call.args.signed_integer("quantity"));
  READ_ARG(destination, call.args.text("destination"));
  CommandContext ctx = call.context();
  auto r = co_await trading_cmds::request_short_locate(ctx, std::move(*symbol), *quantity,
                                                       std::move(*destination));
  co_return null_answer(r);
}

awaitable<Answer> accept_short_locate(Call& call) {
  READ_ARG(id, call.args.text("locateId"));
  CommandContext ctx = call.context();
  auto r = co_await trading_cmds::accept_short_locate(ctx, std::move(*id));
  co_return null_answer(r);
}

awaitable<Answer> decline_short_locate(Call& call) {
  READ_ARG(id, call.args.text("locateId"));
  CommandContext ctx = call.context();
  auto r = co_await trading_cmds::decline_short_locate(ctx, std::move(*id));
  co_return null_answer(r);
}

// Takes nothing from the call, neither arguments nor context.
awaitable<Answer> get_session_orders(Call&) {
  auto r = co_await journal::get_session_orders();
  // The list arrives as finished JSON text and is handed on unchanged. Sending it through
  // text_answer would give the page a quoted string in place of a list.
  co_return written_answer(r, [](const std::string& list) { return list; });
}

awaitable<Answer> diag_log(Call& call) {
  READ_ARG(msg, call.args.text("msg"));
  CommandContext ctx = call.context();
  auto r = co_await trading_cmds::diag_log(ctx, std::move(*msg));
  co_return null_answer(r);
}

awaitable<Answer> diag_ping_locator(Call& call) {
  // A negative or fractional tick is refused here, before the locator function is called.
  READ_ARG(tick, call.args.unsigned_integer("tick"));
  CommandContext ctx = call.context();
  auto r = co_await trading_cmds::diag_ping_locator(ctx, *tick);
  co_return number_answer(r);
}

awaitable<Answer> diag_get_window_label(Call& call) {
  CommandContext ctx = call.context();
  auto r = co_await trading_cmds::diag_get_window_label(ctx);
  co_return text_answer(r);
}

awaitable<Answer> dxtrade_get_tunables(Call& call) {
  CommandContext ctx = call.context();
  auto r = co_await trading_cmds::dxtrade_get_tunables(ctx);
  co_return record_answer(r);
}

// The answer is the number the setter returns, not an echo of `secs`, so a caller that wants the
// value in force should use the answer. The other setters of tunables answer in the same way.
awaitable<Answer> dxtrade_set_keepalive_secs(Call& call) {
  READ_ARG(secs, call.args.unsigned_integer("secs"));
  CommandContext ctx = call.context();
  auto r = co_await trading_cmds::dxtrade_set_keepalive_secs(ctx, *secs);
  co_return number_answer(r);
}

awaitable<Answer> dxtrade_set_http_refresh_secs(Call& call) {
  READ_ARG(secs, call.args.unsigned_integer("secs"));
  CommandContext ctx = call.context();
  auto r = co_await trading_cmds::dxtrade_set_http_refresh_secs(ctx, *secs);
  co_return number_answer(r);
}

awaitable<Answer> dxtrade_set_periodic_log_secs(Call& call) {
  READ_ARG(secs, call.args.unsigned_integer("secs"));
  CommandContext ctx = call.context();
  auto r = co_await trading_cmds::dxtrade_set_periodic_log_secs(ctx, *secs);
  co_return number_answer(r);
}

awaitable<Answer> dxtrade_set_wire_log(Call& call) {
  // Only JSON true and false are accepted; 1 or "true" fails as the wrong type.
  READ_ARG(enabled, call.args.boolean("enabled"));
  CommandContext ctx = call.context();
  auto r = co_await trading_cmds::dxtrade_set_wire_log(ctx, *enabled);
  co_return bool_answer(r);
}

awaitable<Answer> dxtrade_set_reuse_http_session(Call& call) {
  READ_ARG(enabled, call.args.boolean("enabled"));
  CommandContext ctx = call.context();
  auto r = co_await trading_cmds::dxtrade_set_reuse_http_session(ctx, *enabled);
  co_return bool_answer(r);
}

awaitable<Answer> dxtrade_set_reuse_tracking_id(Call& call) {
  READ_ARG(enabled, call.args.boolean("enabled"));
  CommandContext ctx = call.context();
  auto r = co_await trading_cmds::dxtrade_set_reuse_tracking_id(ctx, *enabled);
  co_return bool_answer(r);
}

awaitable<Answer> connect_l1(Call& call) {
  READ_ARG(symbol, call.args.text("symbol"));
  CommandContext ctx = call.context();
  auto r = co_await market_data::connect_l1(ctx, std::move(*symbol));
  co_return null_answer(r);
}

awaitable<Answer> connect_l2(Call& call) {
  READ_ARG(symbol, call.args.text("symbol"));
  // The depth is checked for being an unsigned integer and nothing more, so 0 is passed on as
  // well. set_l2_depth reads its depth the same way.
  READ_ARG(depth, call.args.unsigned_integer("depth"));
  CommandContext ctx = call.context();
  auto r = co_await market_data::connect_l2(ctx, std::move(*symbol), *depth);
  co_return null_answer(r);
}

awaitable<Answer> disconnect_l2(Call& call) {
  CommandContext ctx = call.context();
  auto r = co_await market_data::disconnect_l2(ctx);
  co_return null_answer(r);
}

awaitable<Answer> set_l2_depth(Call& call) {
  READ_ARG(depth, call.args.unsigned_integer("depth"));
  CommandContext ctx = call.context();
  auto r = co_await market_data::set_l2_depth(ctx, *depth);
  co_return null_answer(r);
}

awaitable<Answer> toggle_depth_off(Call& call) {
  CommandContext ctx = call.context();
  auto r = co_await market_data::toggle_depth_off(ctx);
  co_return null_answer(r);
}

awaitable<Answer> toggle_depth_on(Call& call) {
  CommandContext ctx = call.context();
  auto r = co_await market_data::toggle_depth_on(ctx);
  co_return null_answer(r);
}

awaitable<Answer> get_config(Call& call) {
  CommandContext ctx = call.context();
  auto r = co_await settings::get_config(ctx);
  co_return record_answer(r);
}

awaitable<Answer> save_config(Call& call) {
  // The record's reader describes what is wrong inside the object, and Args::record puts the key
  // and the command name in front. A missing `config` fails earlier, before that reader runs.
  READ_ARG(config, call.args.record("config", settings::read_config_payload));
  CommandContext ctx = call.context();
  auto r = co_await settings::save_config(ctx, std::move(*config));
  co_return null_answer(r);
}

awaitable<Answer> get_l2_settings(Call& call) {
  CommandContext ctx = call.context();
  auto r = co_await settings::get_l2_settings(ctx);
  co_return record_answer(r);
}

awaitable<Answer> save_l2_settings(Call& call) {
  // The helper reads all the arguments in one call, so this coroutine holds a single result. Its
  // error already names the key and the command, so it is passed on as it is.
  auto args = read_l2_settings_args(call.args);
  if (!args)
    co_return Answer(err(std::move(args).error()));
  CommandContext ctx = call.context();
  auto r = co_await settings::save_l2_settings(ctx, std::move(*args));
  co_return null_answer(r);
}

awaitable<Answer> connect_symbol(Call& call) {
  READ_ARG(symbol, call.args.text("symbol"));
  CommandContext ctx = call.context();
  auto r = co_await market_data::connect_symbol(ctx, std::move(*symbol));
  co_return null_answer(r);
}

awaitable<Answer> close_window(Call& call) {
  // Exit is asked for with code 0 and the answer follows at once, without awaiting anything. The
  // co_return alone is what makes this function a coroutine like the others.
  call.env.app->request_exit(0);
  co_return Answer(json_null());
}

awaitable<Answer> save_theme(Call& call) {
  READ_ARG(theme, call.args.text("theme"));
  CommandContext ctx = call.context();
  auto r = co_await settings::save_theme(ctx, std::move(*theme));
  co_return null_answer(r);
}

awaitable<Answer> get_ui_settings(Call& call) {
  CommandContext ctx = call.context();
  auto r = co_await settings::get_ui_settings(ctx);
  co_return record_answer(r);
}

awaitable<Answer> get_order_settings(Call& call) {
  CommandContext ctx = call.context();
  auto r = co_await settings::get_order_settings(ctx);
  co_return record_answer(r);
}

awaitable<Answer> save_order_settings(Call& call) {
  // The page's key is `settings`, although the variable is called `payload`; error texts name the
  // key.
  READ_ARG(payload, call.args.record("settings", settings::read_order_settings_payload));
  CommandContext ctx = call.context();
  auto r = co_await settings::save_order_settings(ctx, std::move(*payload));
  co_return null_answer(r);
}

awaitable<Answer> save_hotkeys(Call& call) {
  READ_ARG(hotkeys, call.args.record("hotkeys", core::hotkeys_from_json));
  CommandContext ctx = call.context();
  auto r = co_await settings::save_hotkeys(ctx, std::move(*hotkeys));
  co_return null_answer(r);
}

}  // namespace morvalen::app::dispatch::commands
