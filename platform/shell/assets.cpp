#include "platform/shell/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>

namespace morvalen::shell {

namespace {

const EmbeddedFile* find_file(const EmbeddedPage& page, std::string_view path) {
  for (const auto& f : page.files)
    if (f.path == path)
      return &f;
  return nullptr;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string content_security_policy(const EmbeddedPage& page) {
  std::string policy(kBasePolicy);
  policy += " script-src 'self'";
  for (auto hash : page.script_hashes) {
    policy += ' ';
    policy += hash;
  }
  policy += ';';
  return policy;
}

Result<std::string, std::string> resolve_asset_path(const EmbeddedPage& page,
                                                    std::string_view request_path) {
  std::string_view p = request_path;
  if (auto cut = p.find_first_of("?#"); cut != std::string_view::npos)
    p = p.substr(0, cut);
  std::string path = p.empty() || p.front() != '/' ? "/" + std::string(p) : std::string(p);
  if (path == "/")
    path = "/index.html";
  const std::string candidates[] = {path, path + ".html",
                                    (ends_with(path, "/") ? path : path + "/") + "index.html",
                                    "/index.html"};
  for (const auto& c : candidates)
    if (find_file(page, c))
      return c;
  return err("not found");
}

Result<ServedFile, std::string> serve_asset(const EmbeddedPage& page,
                                            std::string_view request_path) {
  auto path = resolve_asset_path(page, request_path);
  if (!path)
    return err(path.error());
  const EmbeddedFile* file = find_file(page, *path);
  auto body = brotli_decompress(file->brotli);
  if (!body)
    return err("embedded file " + *path + " is damaged: " + body.error());
  ServedFile out;
  out.path = *path;
  out.body = std::move(*body);
  out.content_type = std::string(content_type_for(*path));
  out.is_html = ends_with(*path, ".html");
  return out;
}

std::string_view content_type_for(std::string_view path) {
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& e : kTypes)
    if (ends_with(path, e.ext))
      return e.type;
  return "application/octet-stream";
}

Result<std::string, std::string> brotli_decompress(std::span<const unsigned char> data,
                                                   std::size_t limit) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state)
    return err("out of memory");
  std::string out;
  std::array<uint8_t, 64 * 1024> chunk{};
  size_t avail_in = data.size();
  const uint8_t* next_in = data.data();
  for (;;) {
    size_t avail_out = chunk.size();
    uint8_t* next_out = chunk.data();
    auto r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out,
                                           nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - avail_out);
    if (out.size() > limit)
      return err("decompressed size above the limit");
    if (r == BROTLI_DECODER_RESULT_SUCCESS)
      return avail_in == 0 ? Result<std::string, std::string>(std::move(out))
                           : Result<std::string, std::string>(err("trailing bytes"));
    if (r == BROTLI_DECODER_RESULT_ERROR)
      return err(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
      return err("truncated stream");
  }
}

}  // namespace morvalen::shell
