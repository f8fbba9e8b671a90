#pragma once
// Runs one command call through a dispatcher and waits for its answer.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "app/backend/backend_state.hpp"
#include "app/dispatch/dispatch.hpp"
#include "core/credentials/memory_store.hpp"
#include "platform/json/text_parser.hpp"
#include "testing/temp_home/temp_home.hpp"

namespace morvalen::app::dispatch::test {

struct Outcome {
  bool handled = false;
  std::optional<shell::CommandAnswer> answer;  // none when the answer did not come in time
};

// A state with an in-memory credential store and the settings under a private folder.
inline std::shared_ptr<BackendState> test_state() {
  static core::MemoryCredentialStore store;
  static morvalen::testing::TempHome home("morvalen-dispatch");
  BackendSeams seams;
  seams.credentials = &store;
  return make_backend_state(core::Morvalen2Config{}, seams);
}

inline Outcome run_call(const Dispatcher& d, std::string name, std::string args_json,
                        std::string label = "main") {
  auto promise = std::make_shared<std::promise<shell::CommandAnswer>>();
  auto future = promise->get_future();
  shell::CommandCall call;
  call.name = std::move(name);
  auto parsed = json::parse_json_text(args_json);
  call.args = parsed ? *parsed : nlohmann::json();
  call.window_label = std::move(label);
  call.responder = shell::Responder([promise](shell::CommandAnswer a) { promise->set_value(a); });
  Outcome out;
  out.handled = d.dispatch(call);
  if (!out.handled)
    refuse_unknown_command(call);
  if (future.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
    out.answer = future.get();
  return out;
}

}  // namespace morvalen::app::dispatch::test
