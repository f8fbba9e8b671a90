/*
 * Pairs plain structs with RecordInfo tables that tie JSON keys to their members, and declares the
 * functions that read a body into them. A caller passes a parsed value or, for the symbol search,
 * raw text, and gets a WireResult. Larger records are built from smaller ones: a ladder book holds
 * its symbol and levels, a level its exchanges. The tables of inner records stand before those of
 * the records that contain them. A new member needs a table entry as well as its declaration, or
 * no key leads to it.
 */
#pragma once
// The records into which DXtrade stream bodies and the symbol-search response are read, when
// they have no broker-neutral counterpart. They are only read, never written back; the stream
// parser turns each into broker events right away.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/records/account_metrics.hpp"
#include "core/records/record.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::core {

// The members after id are optional, so a value that was not sent can be told from false, an empty
// text or an empty list.
struct DxTradeAccount {
  nlohmann::json id;  // any JSON value, null included; the stream parser makes it text
  std::optional<std::string> account_code;
  std::optional<bool> paper_money;
  std::optional<std::string> cash_type;
  std::optional<std::vector<std::string>> trade_asset_types;
  std::optional<std::string> currency;
  // Ids are compared as JSON values: the number 7 and the text "7" make two accounts unequal,
  // while 7 and 7.0 compare equal.
  bool operator==(const DxTradeAccount&) const = default;
};

struct AccountsBody {
  // Empty stands for no current account, which is different from an account whose own members are
  // empty.
  std::optional<DxTradeAccount> current_account;
  std::vector<DxTradeAccount> available_accounts;
  bool operator==(const AccountsBody&) const = default;
};

// Reuses the broker-neutral AccountMetrics record, so a change to the keys of that record also
// changes what is read from this stream.
struct AccountMetricsBody {
  std::optional<AccountMetrics> all_metrics;
  bool operator==(const AccountMetricsBody&) const = default;
};

// Every member is optional: a one-sided quote can leave its other side empty instead of showing a
// price of 0.
struct QuoteWire {
  std::optional<std::string> symbol;
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> mark_price;
  std::optional<int64_t> date;
  bool operator==(const QuoteWire&) const = default;
};

// The price is a double, while volume, quantity, time and last_direction are 64-bit integers; the
// table has to use the matching number or integer kind for each.
struct TradeWire {
  std::optional<std::string> symbol;
  std::optional<double> last;
  std::optional<int64_t> volume;
  std::optional<int64_t> quantity;
  std::optional<int64_t> time;
  std::optional<int64_t> last_direction;
  bool operator==(const TradeWire&) const = default;
};

// The five prices also accept numbers sent as text (parse_nan_tolerant_number).
struct SummaryWire {
  std::optional<std::string> symbol;
  std::optional<double> day_high;
  std::optional<double> day_low;
  std::optional<double> day_open;
  std::optional<double> day_close_price;
  std::optional<double> prev_day_close;
  // The text tolerance ends with the prices: open_interest and quantity are read with the ordinary
  // OptInteger kind.
  std::optional<int64_t> open_interest;
  std::optional<int64_t> quantity;
  // Doubles are compared exactly, and a NaN in a member would make a record unequal even to
  // itself.
  bool operator==(const SummaryWire&) const = default;
};

// A plain vector, so the record itself cannot say whether an empty list was sent or no list at
// all.
struct ShortLocateDestinationsBody {
  std::vector<std::string> destination_codes;
  bool operator==(const ShortLocateDestinationsBody&) const = default;
};

// Apart from reject_reason, the members are plain and start at zero or empty, so the record itself
// does not tell a 0 that was sent from one that was never filled in. order_id is an integer here,
// while the ids in ShortLocateUpdateBody are text.
struct ShortLocateOrderWire {
  int64_t order_id = 0;
  std::string account_id;
  std::string account_code;
  int64_t created_time = 0;
  std::string state;
  std::string symbol;
  int64_t requested_quantity = 0;
  int64_t offer_quantity = 0;
  int64_t filled_quantity = 0;
  double offer_price = 0;
  double fill_price = 0;
  double total_price = 0;
  std::string provider;
  int64_t expires_in = 0;
  std::optional<std::string> reject_reason;
  bool operator==(const ShortLocateOrderWire&) const = default;
};

// The body of SHORT_LOCATE_UPDATE, _QUOTE, _STATUS and _REQUEST.
struct ShortLocateUpdateBody {
  // id and request_id are kept side by side as sent, and the record makes no choice between them.
  // The same goes for requested_quantity and quantity, rate and rate_per_share, and expires_at and
  // expiration_time, so the code that uses the record has to settle which one counts.
  std::optional<std::string> id;
  std::optional<std::string> request_id;
  std::optional<std::string> symbol;
  std::optional<int64_t> requested_quantity;
  std::optional<int64_t> quantity;
  std::optional<std::string> destination;
  std::optional<std::string> status;
  std::optional<int64_t> available_quantity;
  std::optional<double> rate;
  std::optional<double> rate_per_share;
  std::optional<double> total_cost;
  // Text, whereas expiration_time below is an integer: one cannot stand in for the other without a
  // conversion.
  std::optional<std::string> expires_at;
  std::optional<int64_t> expiration_time;
  std::optional<int64_t> created_time;
  std::optional<std::string> message;
  bool operator==(const ShortLocateUpdateBody&) const = default;
};

// Two levels of names: a body of {"defaultRoutes": {"NSDQ": {"a": "b"}}} gives
// default_routes["NSDQ"]["a"] the value "b". std::map sorts by key, so the order within the body
// is lost.
struct DefaultRoutesBody {
  std::map<std::string, std::map<std::string, std::string>> default_routes;
  bool operator==(const DefaultRoutesBody&) const = default;
};

// Settings stay text here; code that needs a number or a flag from one has to convert it.
struct UserSettingsBody {
  std::map<std::string, std::string> settings;
  bool operator==(const UserSettingsBody&) const = default;
};

struct LadderExchangeWire {
  std::string exchange_code;
  int64_t size = 0;
  bool operator==(const LadderExchangeWire&) const = default;
};

// size stands beside the sizes of the individual exchanges, and nothing in the record checks that
// it is their sum.
struct LadderLevelWire {
  double price = 0;
  int64_t size = 0;
  std::vector<LadderExchangeWire> market_maker_t_os;
  bool operator==(const LadderLevelWire&) const = default;
};

struct LadderSymbolWire {
  std::string symbol;
  std::string model_filter;  // only "ORDER" books become depth
  bool operator==(const LadderSymbolWire&) const = default;
};

// Either side may be an empty vector, so the record can hold a one-sided book.
struct LadderBookWire {
  LadderSymbolWire order_book_symbol;
  std::vector<LadderLevelWire> bids;
  std::vector<LadderLevelWire> asks;
  bool operator==(const LadderBookWire&) const = default;
};

// size is a double here but a 64-bit integer in the ladder records, so this one is read with
// NumberKind and those with IntegerKind.
struct TimeAndSaleEntryWire {
  int64_t time = 0;
  std::optional<std::string> exchange_code;
  double price = 0;
  double size = 0;
  std::optional<std::string> sale_type;  // key "type"
  bool operator==(const TimeAndSaleEntryWire&) const = default;
};

// The entries do not name their symbol, so it has to be carried along when the list is taken
// apart.
struct TimeAndSaleSymbolWire {
  std::string symbol;
  std::vector<TimeAndSaleEntryWire> list;
  bool operator==(const TimeAndSaleSymbolWire&) const = default;
};

// All members are optional, id included, unlike DxTradeAccount, whose id is a bare JSON value and
// marked required.
struct DxTradeSuggest {
  std::optional<nlohmann::json> id;  // any value but null; the search turns it into text
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> type;
  std::optional<std::string> exchange;
  std::optional<double> tick_size;
  bool operator==(const DxTradeSuggest&) const = default;
};

struct MultiAssetRoot {
  std::vector<DxTradeSuggest> suggests;
  bool operator==(const MultiAssetRoot&) const = default;
};

// The suggestions sit two keys down: the text {"root": {"suggests": []}} gives a response whose
// root holds an empty list.
struct MultiAssetSuggestResponse {
  MultiAssetRoot root;
  bool operator==(const MultiAssetSuggestResponse&) const = default;
};

// Carries either the record or an error text, so a caller must find out which one it got before
// using the record.
template <class T>
using WireResult = Result<T, std::string>;

// Stream bodies, from parsed values. "One record" bodies:
WireResult<AccountsBody> deserialize_accounts_body(const nlohmann::json& body);
// The bodies arrive already parsed, and nlohmann::json holds one value per key. A key repeated in
// the stream's text therefore can no longer be noticed here, in contrast to the text readers
// further down.
WireResult<AccountMetricsBody> deserialize_account_metrics_body(const nlohmann::json& body);
WireResult<ShortLocateDestinationsBody> deserialize_short_locate_destinations_body(
    const nlohmann::json& body);
WireResult<ShortLocateUpdateBody> deserialize_short_locate_update_body(const nlohmann::json& body);
WireResult<DefaultRoutesBody> deserialize_default_routes_body(const nlohmann::json& body);
WireResult<UserSettingsBody> deserialize_user_settings_body(const nlohmann::json& body);
// List bodies: the body must be an array; the first failing element fails the whole body.
WireResult<std::vector<QuoteWire>> deserialize_quotes(const nlohmann::json& body);
WireResult<std::vector<TradeWire>> deserialize_trades(const nlohmann::json& body);
WireResult<std::vector<SummaryWire>> deserialize_summaries(const nlohmann::json& body);
WireResult<std::vector<ShortLocateOrderWire>> deserialize_short_locate_orders(
    const nlohmann::json& body);
WireResult<std::vector<LadderBookWire>> deserialize_ladder_books(const nlohmann::json& body);
WireResult<std::vector<TimeAndSaleSymbolWire>> deserialize_time_and_sale_symbols(
    const nlohmann::json& body);
// Single records.
WireResult<DxTradeAccount> deserialize_dxtrade_account(const nlohmann::json& value);
// Reads on its own the same record that LadderBookWire contains, from the same table, so a change
// to that table affects both ways in.
WireResult<LadderSymbolWire> deserialize_ladder_symbol_wire(const nlohmann::json& value);
// Takes the bare array of entries, without the symbol around it, and gives the type of
// TimeAndSaleSymbolWire::list.
WireResult<std::vector<TimeAndSaleEntryWire>> deserialize_time_and_sale_entries(
    const nlohmann::json& value);

// The symbol-search response, from its text (repeated keys and trailing text fail, errors
// carry line and column).
WireResult<MultiAssetSuggestResponse> deserialize_multi_asset_suggest_response(
    std::string_view response_text);
// For text that begins at the inner object rather than at the response around it.
WireResult<MultiAssetRoot> deserialize_multi_asset_root(std::string_view root_text);

// An entry names the kind of value and the member to fill, then gives the JSON key and the
// snake-case name. The kind has to fit the member's type: OptText goes with an optional string,
// and OptionalKind<ListKind<TextKind>> with an optional vector of strings. The specialization must
// be declared before the first use that would instantiate RecordInfo for this type.
template <>
struct RecordInfo<DxTradeAccount> {
  static constexpr std::string_view name = "DxTradeAccount";
  static constexpr auto fields = std::make_tuple(
      field<AnyKind, &DxTradeAccount::id>("id", "id", Missing::Required, Missing::Required),
      field<OptText, &DxTradeAccount::account_code>("accountCode", "account_code"),
      field<OptFlag, &DxTradeAccount::paper_money>("paperMoney", "paper_money"),
      field<OptText, &DxTradeAccount::cash_type>("cashType", "cash_type"),
      field<OptionalKind<ListKind<TextKind>>, &DxTradeAccount::trade_asset_types>(
          "tradeAssetTypes", "trade_asset_types"),
      field<OptText, &DxTradeAccount::currency>("currency", "currency"));
};

// currentAccount is the one entry in these tables whose two Missing arguments differ, Default
// first and Required second. Their order matters, so they must not be swapped or made equal in
// passing.
template <>
struct RecordInfo<AccountsBody> {
  static constexpr std::string_view name = "AccountsBody";
  static constexpr auto fields = std::make_tuple(
      field<OptionalKind<RecordKind<DxTradeAccount>>, &AccountsBody::current_account>(
          "currentAccount", "current_account", Missing::Default, Missing::Required),
      field<ListKind<RecordKind<DxTradeAccount>>, &AccountsBody::available_accounts>(
          "availableAccounts", "available_accounts"));
};

template <>
struct RecordInfo<AccountMetricsBody> {
  static constexpr std::string_view name = "AccountMetricsBody";
  static constexpr auto fields = std::make_tuple(
      field<OptionalKind<RecordKind<AccountMetrics>>, &AccountMetricsBody::all_metrics>(
          "allMetrics", "all_metrics"));
};

template <>
struct RecordInfo<QuoteWire> {
  static constexpr std::string_view name = "QuoteWire";
  static constexpr auto fields =
      std::make_tuple(field<OptText, &QuoteWire::symbol>("symbol", "symbol"),
                      field<OptNumber, &QuoteWire::bid>("bid", "bid"),
                      field<OptNumber, &QuoteWire::ask>("ask", "ask"),
                      field<OptNumber, &QuoteWire::mark_price>("markPrice", "mark_price"),
                      field<OptInteger, &QuoteWire::date>("date", "date"));
};

template <>
struct RecordInfo<TradeWire> {
  static constexpr std::string_view name = "TradeWire";
  static constexpr auto fields = std::make_tuple(
      field<OptText, &TradeWire::symbol>("symbol", "symbol"),
      field<OptNumber, &TradeWire::last>("last", "last"),
      field<OptInteger, &TradeWire::volume>("volume", "volume"),
      field<OptInteger, &TradeWire::quantity>("quantity", "quantity"),
      field<OptInteger, &TradeWire::time>("time", "time"),
      field<OptInteger, &TradeWire::last_direction>("lastDirection", "last_direction"));
};

// The prices depend on NanTolerantNumberKind for numbers sent as text. The members are ordinary
// optional doubles, so changing an entry to OptNumber would still look right by type but lose that
// tolerance.
template <>
struct RecordInfo<SummaryWire> {
  static constexpr std::string_view name = "SummaryWire";
  static constexpr auto fields = std::make_tuple(
      field<OptText, &SummaryWire::symbol>("symbol", "symbol"),
      field<NanTolerantNumberKind, &SummaryWire::day_high>("dayHigh", "day_high"),
      field<NanTolerantNumberKind, &SummaryWire::day_low>("dayLow", "day_low"),
      field<NanTolerantNumberKind, &SummaryWire::day_open>("dayOpen", "day_open"),
      field<NanTolerantNumberKind, &SummaryWire::day_close_price>("dayClosePrice",
                                                                  "day_close_price"),
      field<NanTolerantNumberKind, &SummaryWire::prev_day_close>("prevDayClose", "prev_day_close"),
      field<OptInteger, &SummaryWire::open_interest>("openInterest", "open_interest"),
      field<OptInteger, &SummaryWire::quantity>("quantity", "quantity"));
};

template <>
struct RecordInfo<ShortLocateDestinationsBody> {
  static constexpr std::string_view name = "ShortLocateDestinationsBody";
  static constexpr auto fields =
      std::make_tuple(field<ListKind<TextKind>, &ShortLocateDestinationsBody::destination_codes>(
          "destinationCodes", "destination_codes"));
};

// orderId is the one entry marked required; the others take the defaults of field.
template <>
struct RecordInfo<ShortLocateOrderWire> {
  using W = ShortLocateOrderWire;
  static constexpr std::string_view name = "ShortLocateOrderWire";
  static constexpr auto fields = std::make_tuple(
      field<IntegerKind, &W::order_id>("orderId", "order_id", Missing::Required, Missing::Required),
      field<TextKind, &W::account_id>("accountId", "account_id"),
      field<TextKind, &W::account_code>("accountCode", "account_code"),
      field<IntegerKind, &W::created_time>("createdTime", "created_time"),
      field<TextKind, &W::state>("state", "state"), field<TextKind, &W::symbol>("symbol", "symbol"),
      field<IntegerKind, &W::requested_quantity>("requestedQuantity", "requested_quantity"),
      field<IntegerKind, &W::offer_quantity>("offerQuantity", "offer_quantity"),
      field<IntegerKind, &W::filled_quantity>("filledQuantity", "filled_quantity"),
      field<NumberKind, &W::offer_price>("offerPrice", "offer_price"),
      field<NumberKind, &W::fill_price>("fillPrice", "fill_price"),
      field<NumberKind, &W::total_price>("totalPrice", "total_price"),
      field<TextKind, &W::provider>("provider", "provider"),
      field<IntegerKind, &W::expires_in>("expiresIn", "expires_in"),
      field<OptText, &W::reject_reason>("rejectReason", "reject_reason"));
};

// Four kinds of message share this table and none of its entries is marked required. A Required
// mark added for one message would bind the other three as well.
template <>
struct RecordInfo<ShortLocateUpdateBody> {
  using W = ShortLocateUpdateBody;
  static constexpr std::string_view name = "ShortLocateUpdateBody";
  static constexpr auto fields = std::make_tuple(
      field<OptText, &W::id>("id", "id"), field<OptText, &W::request_id>("requestId", "request_id"),
      field<OptText, &W::symbol>("symbol", "symbol"),
      field<OptInteger, &W::requested_quantity>("requestedQuantity", "requested_quantity"),
      field<OptInteger, &W::quantity>("quantity", "quantity"),
      field<OptText, &W::destination>("destination", "destination"),
      field<OptText, &W::status>("status", "status"),
      field<OptInteger, &W::available_quantity>("availableQuantity", "available_quantity"),
      field<OptNumber, &W::rate>("rate", "rate"),
      field<OptNumber, &W::rate_per_share>("ratePerShare", "rate_per_share"),
      field<OptNumber, &W::total_cost>("totalCost", "total_cost"),
      field<OptText, &W::expires_at>("expiresAt", "expires_at"),
      field<OptInteger, &W::expiration_time>("expirationTime", "expiration_time"),
      field<OptInteger, &W::created_time>("createdTime", "created_time"),
      field<OptText, &W::message>("message", "message"));
};

// The kinds nest like the maps they fill: the outer MapKind covers the first level of names, the
// inner one the pairs of text below it.
template <>
struct RecordInfo<DefaultRoutesBody> {
  static constexpr std::string_view name = "DefaultRoutesBody";
  static constexpr auto fields =
      std::make_tuple(field<MapKind<MapKind<TextKind>>, &DefaultRoutesBody::default_routes>(
          "defaultRoutes", "default_routes", Missing::Required, Missing::Required));
};

// A settings event replaces the stored map whole in the reducer, so a body without the key must
// not pass for an empty map, which would wipe the settings. The Required marks keep the two apart.
template <>
struct RecordInfo<UserSettingsBody> {
  static constexpr std::string_view name = "UserSettingsBody";
  static constexpr auto fields =
      std::make_tuple(field<MapKind<TextKind>, &UserSettingsBody::settings>(
          "settings", "settings", Missing::Required, Missing::Required));
};

template <>
struct RecordInfo<LadderExchangeWire> {
  static constexpr std::string_view name = "LadderExchangeWire";
  static constexpr auto fields =
      std::make_tuple(field<TextKind, &LadderExchangeWire::exchange_code>(
                          "exchangeCode", "exchange_code", Missing::Required, Missing::Required),
                      field<IntegerKind, &LadderExchangeWire::size>("size", "size"));
};

// price and size are marked required because their members start at 0, and a level with a missing
// value would otherwise look like a real one at 0.
template <>
struct RecordInfo<LadderLevelWire> {
  static constexpr std::string_view name = "LadderLevelWire";
  static constexpr auto fields = std::make_tuple(
      field<NumberKind, &LadderLevelWire::price>("price", "price", Missing::Required,
                                                 Missing::Required),
      field<IntegerKind, &LadderLevelWire::size>("size", "size", Missing::Required,
                                                 Missing::Required),
      field<ListKind<RecordKind<LadderExchangeWire>>, &LadderLevelWire::market_maker_t_os>(
          "marketMakerTOs", "market_maker_t_os"));
};

// Both keys are marked required: without modelFilter nobody could tell whether the book should
// become depth, and without symbol, for what.
template <>
struct RecordInfo<LadderSymbolWire> {
  static constexpr std::string_view name = "LadderSymbolWire";
  static constexpr auto fields =
      std::make_tuple(field<TextKind, &LadderSymbolWire::symbol>(
                          "symbol", "symbol", Missing::Required, Missing::Required),
                      field<TextKind, &LadderSymbolWire::model_filter>(
                          "modelFilter", "model_filter", Missing::Required, Missing::Required));
};

// Draws in three more tables: LadderSymbolWire directly, and LadderLevelWire with
// LadderExchangeWire inside it through the two lists. A required key added to one of them is thus
// asked of whole books too.
template <>
struct RecordInfo<LadderBookWire> {
  static constexpr std::string_view name = "LadderBookWire";
  static constexpr auto fields = std::make_tuple(
      field<RecordKind<LadderSymbolWire>, &LadderBookWire::order_book_symbol>(
          "orderBookSymbol", "order_book_symbol", Missing::Required, Missing::Required),
      field<ListKind<RecordKind<LadderLevelWire>>, &LadderBookWire::bids>("bids", "bids"),
      field<ListKind<RecordKind<LadderLevelWire>>, &LadderBookWire::asks>("asks", "asks"));
};

// Key and member part ways in the last entry: type fills sale_type, so a search for the member's
// name does not lead to the key. The other entries follow the usual camel-case to snake-case
// pairing.
template <>
struct RecordInfo<TimeAndSaleEntryWire> {
  using W = TimeAndSaleEntryWire;
  static constexpr std::string_view name = "TimeAndSaleEntryWire";
  static constexpr auto fields = std::make_tuple(
      field<IntegerKind, &W::time>("time", "time", Missing::Required, Missing::Required),
      field<OptText, &W::exchange_code>("exchangeCode", "exchange_code"),
      field<NumberKind, &W::price>("price", "price", Missing::Required, Missing::Required),
      field<NumberKind, &W::size>("size", "size", Missing::Required, Missing::Required),
      field<OptText, &W::sale_type>("type", "sale_type"));
};

template <>
struct RecordInfo<TimeAndSaleSymbolWire> {
  static constexpr std::string_view name = "TimeAndSaleSymbolWire";
  static constexpr auto fields = std::make_tuple(
      field<TextKind, &TimeAndSaleSymbolWire::symbol>("symbol", "symbol", Missing::Required,
                                                      Missing::Required),
      field<ListKind<RecordKind<TimeAndSaleEntryWire>>, &TimeAndSaleSymbolWire::list>("list",
                                                                                      "list"));
};

// OptionalKind around AnyKind makes a null id an empty optional, whereas the bare AnyKind in
// DxTradeAccount keeps null as a value.
template <>
struct RecordInfo<DxTradeSuggest> {
  static constexpr std::string_view name = "DxTradeSuggest";
  static constexpr auto fields =
      std::make_tuple(field<OptionalKind<AnyKind>, &DxTradeSuggest::id>("id", "id"),
                      field<OptText, &DxTradeSuggest::name>("name", "name"),
                      field<OptText, &DxTradeSuggest::description>("description", "description"),
                      field<OptText, &DxTradeSuggest::type>("type", "type"),
                      field<OptText, &DxTradeSuggest::exchange>("exchange", "exchange"),
                      field<OptNumber, &DxTradeSuggest::tick_size>("tickSize", "tick_size"));
};

template <>
struct RecordInfo<MultiAssetRoot> {
  static constexpr std::string_view name = "MultiAssetRoot";
  static constexpr auto fields =
      std::make_tuple(field<ListKind<RecordKind<DxTradeSuggest>>, &MultiAssetRoot::suggests>(
          "suggests", "suggests"));
};

// Neither root here nor suggests in the table above is marked required, unlike the identifying
// keys of the ladder and time-and-sale records.
template <>
struct RecordInfo<MultiAssetSuggestResponse> {
  static constexpr std::string_view name = "MultiAssetSuggestResponse";
  static constexpr auto fields = std::make_tuple(
      field<RecordKind<MultiAssetRoot>, &MultiAssetSuggestResponse::root>("root", "root"));
};

}  // namespace morvalen::core
