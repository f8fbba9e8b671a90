#pragma once
// ScopedLocale: the whole process under one locale while it lives, for tests that a text
// built or read does not depend on the locale. A locale the machine lacks is built with
// localedef into a private folder (the locales package ships the sources); when that cannot
// be done, ok() is false and why() says so, for a skip with a message. Back to "C" at the end.

#include <string>

namespace morvalen::testing {

class ScopedLocale {
 public:
  // `name` as setlocale takes it ("de_DE.ISO-8859-1"); `source` and `charmap` as localedef
  // takes them ("de_DE", "ISO-8859-1"), used only when the machine lacks `name`.
  explicit ScopedLocale(const std::string& name, const std::string& source = {},
                        const std::string& charmap = {});
  ~ScopedLocale();
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }

 private:
  bool ok_ = false;
  std::string why_;
  std::string folder_;  // the private locale folder, when one was built
};

// The Latin-1 German locale: "," as decimal point, bytes above 0x7F are letters.
inline constexpr const char* kLatin1Locale = "de_DE.ISO-8859-1";

}  // namespace morvalen::testing
