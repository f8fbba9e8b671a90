/*
 * Translates TWS contract data into the application's own types without a socket: security type
 * codes into names, a symbol search hit into a suggestion, contract details into an instrument.
 * Filled structs are compared whole, then fields are blanked to show that missing data ends as an
 * empty optional.
 */
#include "core/ibkr/instrument_mapping.hpp"

#include <gtest/gtest.h>

namespace morvalen::ibkr {
namespace {

TEST(IbkrInstruments, SecurityTypeNames) {
  const std::pair<const char*, const char*> names[] = {
      {"STK", "Stock"},       {"OPT", "Option"},        {"FUT", "Future"},
      {"IND", "Index"},       {"FOP", "FuturesOption"}, {"CASH", "ForexPair"},
      {"BAG", "Spread"},      {"WAR", "Warrant"},       {"BOND", "Bond"},
      {"CMDTY", "Commodity"}, {"NEWS", "News"},         {"FUND", "MutualFund"},
      {"CRYPTO", "Crypto"},   {"CFD", "CFD"},           {"IOPT", "Other(\"IOPT\")"},
      {"", "Other(\"\")"}};
  // A code without a name of its own is kept inside Other("..."), quotes included, and so is the
  // empty code.
  for (const auto& [code, name] : names) {
    EXPECT_EQ(ibkr_sec_type_name(code), name) << code;
  }
}

TEST(IbkrInstruments, SymbolMatch) {
  tws::ContractDescription d;
  d.contract.con_id = 265598;
  d.contract.symbol = "AAPL";
  d.contract.sec_type = "STK";
  d.contract.primary_exchange = "NASDAQ";
  d.contract.description = "APPLE INC";
  core::DxTradeSuggest want;
  // The numeric contract id has to arrive as a JSON string.
  want.id = nlohmann::json("265598");
  want.name = "AAPL";
  want.description = "APPLE INC";
  want.type = "Stock";
  want.exchange = "NASDAQ";
  EXPECT_EQ(ibkr_symbol_match(d), want);
  d.contract.description.clear();
  d.contract.primary_exchange.clear();
  auto bare = ibkr_symbol_match(d);
  EXPECT_FALSE(bare.description);
  EXPECT_FALSE(bare.exchange);
  EXPECT_FALSE(bare.tick_size);
}

TEST(IbkrInstruments, FromContractDetails) {
  tws::ContractDetails d;
  d.contract.con_id = 42;
  d.contract.symbol = "ES";
  d.contract.sec_type = "FUT";
  d.contract.currency = "USD";
  d.contract.multiplier = "50";
  d.long_name = "E-mini S&P 500";
  d.min_tick = 0.25;
  d.trading_hours = "20261215:1700-20261216:1600;20261216:CLOSED";
  core::Instrument want;
  want.id = "42";
  want.symbol = "ES";
  want.description = "E-mini S&P 500";
  want.instrument_type = "Future";
  want.currency = "USD";
  want.price_increment = 0.25;
  want.multiplier = 50;
  // Sessions are split at ';' and joined again with "; ".
  want.trading_hours = "20261215:1700-20261216:1600; 20261216:CLOSED";
  EXPECT_EQ(ibkr_instrument_from_details(d), want);

  // The contract's own description wins over long_name, which is still set here.
  d.contract.description = "own text";
  d.contract.multiplier = "";
  // A tick of 0 counts as unknown, not as a step of zero.
  d.min_tick = 0;
  d.trading_hours = "";
  auto i = ibkr_instrument_from_details(d);
  EXPECT_EQ(i.description, "own text");
  EXPECT_FALSE(i.multiplier);
  EXPECT_FALSE(i.price_increment);
  EXPECT_FALSE(i.trading_hours);
  // Text that does not start as a number gives no multiplier.
  d.contract.multiplier = "x100";
  EXPECT_FALSE(ibkr_instrument_from_details(d).multiplier);
}

}  // namespace
}  // namespace morvalen::ibkr
