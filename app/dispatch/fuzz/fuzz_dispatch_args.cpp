// The page's commands with arguments of any shape, through the dispatch into the commands
// themselves: every call is answered, in time, and a refused argument says which one.
//
// Input: one byte choosing the command (values past the table send an unknown name), then the
// argument text: JSON when it parses, otherwise raw bytes as a page may send them.
//
// Nothing here reaches the network: the state's broker, tunnel and market-data seams are the
// default ones, which answer "not available", and the settings live in a private folder.

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "app/backend/backend_state.hpp"
#include "app/dispatch/dispatch.hpp"
#include "core/credentials/memory_store.hpp"
#include "platform/json/text_parser.hpp"
#include "testing/virtual_windows/virtual_windows.hpp"

namespace {

using namespace morvalen;
using namespace morvalen::app;
using namespace morvalen::app::dispatch;

[[noreturn]] void fault(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
  std::abort();
}

struct World {
  World() {
    // Before anything reads the settings folder.
    dir = std::filesystem::temp_directory_path() /
          ("morvalen2-fuzz-dispatch-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    spdlog::set_level(spdlog::level::off);
    BackendSeams seams;
    seams.credentials = &store;
    state = make_backend_state(core::Morvalen2Config{}, seams);
    app = std::make_shared<testing::VirtualWindows>(
        std::vector<shell::WindowSpec>{{"main", "index.html", "morvalen2", 1400, 800, 800, 400}});
    runtime = std::make_unique<rt::Runtime>(rt::RuntimeOptions{2});
    dispatcher = std::make_unique<Dispatcher>(DispatchEnv{app, runtime.get(), state});
  }
  ~World() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::filesystem::path dir;
  core::MemoryCredentialStore store;
  std::shared_ptr<BackendState> state;
  std::shared_ptr<testing::VirtualWindows> app;
  std::unique_ptr<rt::Runtime> runtime;
  std::unique_ptr<Dispatcher> dispatcher;
};

World& world() {
  static World w;
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  World& w = world();
  const auto& table = command_table();
  const bool known = data[0] < 2 * table.size();
  const std::string name = known ? std::string(table[data[0] % table.size()].name)
                                 : "unknown_" + std::to_string(data[0]);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  auto promise = std::make_shared<std::promise<shell::CommandAnswer>>();
  auto future = promise->get_future();
  shell::CommandCall call;
  call.name = name;
  if (auto parsed = morvalen::json::parse_json_text(text))
    call.args = std::move(parsed).value();
  else
    call.args = shell::BytesPayload{std::vector<unsigned char>(data + 1, data + size)};
  call.window_label = "main";
  call.responder = shell::Responder([promise](shell::CommandAnswer a) { promise->set_value(a); });

  const bool handled = w.dispatcher->dispatch(call);
  if (handled != known)
    fault(known ? "a command of the table was not handled" : "an unknown name was handled", name);
  if (!handled)
    refuse_unknown_command(call);
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
    fault("a command was not answered", name);
  const shell::CommandAnswer answer = future.get();
  if (!handled) {
    if (answer || answer.error() != "Command " + name + " not found")
      fault("an unknown name answered otherwise", name);
    return 0;
  }
  if (answer) {
    auto json = morvalen::json::parse_json_text(*answer);
    if (!json)
      fault("a command answered text that is not JSON", name + ": " + *answer);
  } else if (answer.error().rfind("invalid args `", 0) == 0 &&
             answer.error().find("` for command `" + name + "`: ") == std::string::npos) {
    fault("an argument refusal that names another command", answer.error());
  } else if (answer.error().empty()) {
    fault("a refusal without a text", name);
  }
  return 0;
}
