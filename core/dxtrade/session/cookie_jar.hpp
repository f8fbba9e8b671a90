#pragma once
// The DXtrade session cookies: a name -> value map (no domain, path or expiry kept), its two
// rules (Cookie header text, Set-Cookie merge), and DxTradeCookieJar, the map behind one lock
// shared by the broker's REST calls and the stream thread.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvalen::dxtrade {

using CookieMap = std::unordered_map<std::string, std::string>;

// "n1=v1; n2=v2" in the map's order; the empty text for an empty map.
std::string build_cookie_header(const CookieMap& cookies);

// Keeps name and value of one Set-Cookie value (text before the first ';', split at the first
// '=', both trimmed); a value without '=' there is ignored. Attributes are dropped unread.
void merge_set_cookie(CookieMap& cookies, std::string_view set_cookie);

// The names in a Cookie header text (slices of it); an empty text gives one empty name.
std::vector<std::string_view> cookie_names(std::string_view cookie_header);

class DxTradeCookieJar {
 public:
  DxTradeCookieJar() : state_(std::make_shared<State>()) {}
  explicit DxTradeCookieJar(CookieMap map) : DxTradeCookieJar() { state_->map = std::move(map); }

  // The map under the jar's lock for as long as the guard lives.
  class Guard {
   public:
    CookieMap& operator*() { return *map_; }
    CookieMap* operator->() { return map_; }

   private:
    friend class DxTradeCookieJar;
    Guard(std::mutex& m, CookieMap& map) : lock_(m), map_(&map) {}
    std::unique_lock<std::mutex> lock_;
    CookieMap* map_;
  };
  Guard lock() const { return Guard(state_->mu, state_->map); }

  CookieMap snapshot() const { return *lock(); }

 private:
  struct State {
    std::mutex mu;
    CookieMap map;
  };
  std::shared_ptr<State> state_;  // handles share one map
};

}  // namespace morvalen::dxtrade
