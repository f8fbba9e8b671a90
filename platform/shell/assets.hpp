#pragma once
// The page's files as the executable embeds them (Brotli-compressed, keyed by absolute path)
// and how a front serves a request for them: the lookup with its fallbacks, the content type
// and the content-security policy of HTML answers.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/rt/result.hpp"

namespace morvalen::shell {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/assets/index-....js"
  std::span<const unsigned char> brotli;
};

struct EmbeddedPage {
  std::span<const EmbeddedFile> files;
  // Script sources in the policy's form: "'sha256-<base64>'", one per script file.
  std::span<const std::string_view> script_hashes;
};

struct ServedFile {
  std::string path;  // the table path that answered
  std::string body;
  std::string content_type;
  bool is_html = false;
};

// The policy every HTML answer carries, before the script hashes are added.
inline constexpr std::string_view kBasePolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline';";

// The "Content-Security-Policy" header value: the base policy with a script-src of 'self' and
// the page's script hashes.
std::string content_security_policy(const EmbeddedPage& page);

// The table path a request path resolves to: query and fragment removed, "/" is
// "/index.html", then the path itself, path + ".html", path + "/index.html", last
// "/index.html". Fails with "not found" when even the document is missing.
Result<std::string, std::string> resolve_asset_path(const EmbeddedPage& page,
                                                    std::string_view request_path);

// Resolves and decompresses one file.
Result<ServedFile, std::string> serve_asset(const EmbeddedPage& page,
                                            std::string_view request_path);

// Content type by the file's extension; "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view path);

// Decodes a whole Brotli stream; fails on a damaged or truncated stream, or beyond `limit`.
Result<std::string, std::string> brotli_decompress(std::span<const unsigned char> data,
                                                   std::size_t limit = 64u << 20);

}  // namespace morvalen::shell
