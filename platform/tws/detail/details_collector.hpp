#pragma once
// Gathers the answers of a contract-details request up to its end marker, for the blocking
// and the asynchronous call alike: a TWS error about the request fails it.

#include <optional>
#include <utility>
#include <vector>

#include "platform/rt/result.hpp"
#include "platform/tws/error.hpp"
#include "platform/tws/messages.hpp"

namespace morvalen::tws::detail {

class DetailsCollector {
 public:
  // Takes one answer; true once the request is over.
  bool add(Message&& m) {
    if (auto* d = std::get_if<ContractDetailsItem>(&m)) {
      out_.push_back(std::move(d->details));
      return false;
    }
    if (std::holds_alternative<ContractDetailsEnd>(m)) {
      return true;
    }
    if (auto* e = std::get_if<TwsError>(&m)) {
      failure_ = Error{Error::Kind::Tws, e->display(), e->code};
      return true;
    }
    return false;
  }
  void fail(Error e) { failure_ = std::move(e); }
  Result<std::vector<ContractDetails>, Error> take() {
    if (failure_) {
      return err(std::move(*failure_));
    }
    return std::move(out_);
  }

 private:
  std::vector<ContractDetails> out_;
  std::optional<Error> failure_;
};

}  // namespace morvalen::tws::detail
