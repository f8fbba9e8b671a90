// The desktop front's bridge in a real WebKit view: a page posts messages no part of the real
// page would send, then reports what each was answered. The program must go on, answer each
// with its reason and serve the report. Run on a virtual X server (with_xvfb.sh).

#include <gtk/gtk.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shell/gtk_front.hpp"
#include "testing/desktop/test_page.hpp"

namespace {

using morvalen::shell::EmbeddedFile;
using morvalen::shell::EmbeddedPage;
using morvalen::testing::brotli;

// Each message goes out on its own once the previous one is answered; a message that throws
// in the page (the program gone) reports "no answer".
const char* kScript = R"JS(
const shell = window.__MORVALEN_DESKTOP__;
const handler = window.webkit.messageHandlers.morvalen;
const key = shell.key;
const messages = [
  { key, kind: 1 },
  { key, kind: null },
  { key, kind: ['invoke'] },
  { key, kind: 'invoke', cmd: 42 },
  { key, kind: 'window', op: { name: 'setTitle' } },
  { key, kind: 'window', op: 'setSize', args: { width: 1e300, height: 1e300 } },
  { key, kind: 'window', op: 'setPosition', args: { x: -1e300, y: 5 } },
  { key, kind: 'window', op: 'setTitle', args: { title: 7 } },
  { key: 12, kind: 'invoke', cmd: 'report' },
];
(async () => {
  const answers = [];
  for (const m of messages) {
    try {
      const reply = JSON.parse(String(await handler.postMessage(JSON.stringify(m))));
      answers.push(reply.ok ? 'ok' : reply.error);
    } catch (e) {
      answers.push('no answer');
    }
  }
  await handler.postMessage(JSON.stringify({ key, kind: 'invoke', cmd: 'report', args: { answers } }));
})();
)JS";

const char* kExpected[] = {
    "the message names no kind",
    "the message names no kind",
    "the message names no kind",
    "the call names no command",
    "the window operation is not named",
    "setSize needs a positive width and height",
    "setPosition needs x and y",
    "setTitle needs a text title",
    "refused: the call does not come from this program's page",
};

}  // namespace

int main() {
  const auto index = brotli(
      "<!doctype html><html><head><script src=\"/t.js\"></script></head>"
      "<body>bridge test</body></html>");
  const auto script = brotli(kScript);
  const EmbeddedFile files[] = {{"/index.html", index}, {"/t.js", script}};
  const EmbeddedPage page{files, {}};

  char dir_template[] = "/tmp/morvalen-bridge-XXXXXX";
  if (!mkdtemp(dir_template))
    return 2;
  const std::filesystem::path data_dir = dir_template;

  std::shared_ptr<morvalen::shell::GtkFront> front;
  nlohmann::json report;
  morvalen::shell::GtkFrontOptions options;
  options.page = &page;
  options.data_dir = data_dir / "webview";
  options.permitted_labels = {"main"};
  options.on_command = [&](morvalen::shell::CommandCall call) {
    if (call.name == "report") {
      report = std::get<nlohmann::json>(call.args);
      call.responder.resolve("null");
      front->request_exit(0);
    } else {
      call.responder.reject("Command " + call.name + " not found");
    }
  };
  auto created = morvalen::shell::GtkFront::create(std::move(options));
  if (!created) {
    std::fprintf(stderr, "no front: %s\n", created.error().c_str());
    return 2;
  }
  front = *created;
  morvalen::shell::WindowSpec spec;
  spec.label = "main";
  spec.title = "bridge test";
  if (!front->build_window(spec) || !front->show_window("main"))
    return 2;
  // A page that never reports fails the test rather than hanging it.
  g_timeout_add_seconds(
      90, [](gpointer) -> gboolean { std::_Exit(3); }, nullptr);
  const int code = front->run();
  std::error_code ec;
  std::filesystem::remove_all(data_dir, ec);

  const auto& answers = report["answers"];
  int failures = code == 0 ? 0 : 1;
  const std::size_t expected = sizeof kExpected / sizeof *kExpected;
  if (!answers.is_array() || answers.size() != expected) {
    std::fprintf(stderr, "report: %s\n", report.dump().c_str());
    std::_Exit(1);
  }
  for (std::size_t k = 0; k < expected; ++k) {
    if (!answers[k].is_string() || answers[k].get<std::string>() != kExpected[k]) {
      std::fprintf(stderr, "message %zu answered %s, expected \"%s\"\n", k,
                   answers[k].dump().c_str(), kExpected[k]);
      ++failures;
    }
  }
  std::printf("%zu malformed messages answered with their reasons\n", expected);
  std::fflush(stdout);
  // WebKit's and GTK's process-wide allocations are not this test's leaks.
  std::_Exit(failures == 0 ? 0 : 1);
}
