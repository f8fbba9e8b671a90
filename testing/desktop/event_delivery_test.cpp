// Events from the back end into real WebKit views: each payload must reach the page's handler
// as the value its JSON text holds, texts that would be harmful as script included, in the
// order sent, also a payload of megabytes and while another window closes with deliveries
// still pending; a payload that is not JSON reaches no handler and stops nothing, one that is
// not UTF-8 is refused at the emit. The window's own events take the same path. Run on a
// virtual X server (with_xvfb.sh).

#include <gtk/gtk.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shell/gtk_front.hpp"
#include "testing/desktop/test_page.hpp"

namespace {

using morvalen::shell::EmbeddedFile;
using morvalen::shell::EmbeddedPage;
using morvalen::shell::GtkFront;
using morvalen::shell::GtkFrontOptions;
using morvalen::testing::brotli;

// The main window resizes itself and waits for its "resized" before it is ready; each page
// keeps what it is handed, and the main one reports it all on "done".
const char* kScript = R"JS(
const shell = window.__MORVALEN_DESKTOP__;
const handler = window.webkit.messageHandlers.morvalen;
const post = (m) => handler.postMessage(JSON.stringify({ key: shell.key, ...m }));
const got = [];
const sizes = [];
window.__morvalenDeliver = (kind, name, payload) => {
  if (kind === 'window') {
    if (name === 'resized') sizes.push(payload);
    return;
  }
  if (name === 'done') {
    if (shell.label === 'main') post({ kind: 'invoke', cmd: 'report', args: { got } });
    return;
  }
  got.push([kind, name, typeof payload, payload]);
};
(async () => {
  let resized = false;
  if (shell.label === 'main') {
    await post({ kind: 'window', op: 'setSize', args: { width: 640, height: 480 } });
    for (let i = 0; i < 400 && !resized; i++) {
      resized = sizes.some((s) => s.width === 640 && s.height === 480);
      if (!resized) await new Promise((r) => setTimeout(r, 50));
    }
  }
  post({ kind: 'invoke', cmd: 'ready', args: { resized } });
})();
)JS";

struct Event {
  std::string name;
  std::string text;  // the payload's JSON text
};

// A text that ends a script element, ends a string of either quote, or breaks a line in
// script source, with escapes and text beyond ASCII.
const char* kHarmful = R"("</script>)"
                       "\xE2\x80\xA8"
                       R"('+alert(1)+')"
                       "\xE2\x80\xA9"
                       R"( \" \\ \\\" \u2028 ` ${alert(2)} <!-- é 日本 )"
                       "\xF0\x9F\x98\x80"
                       R"( \u0000 \ud83d\ude00")";

std::vector<Event> first_events() {
  return {
      {"harmful", kHarmful},
      {"harmful-object",
       std::string(R"({"k</script>":)") + kHarmful + R"(,"list":[)" + kHarmful + R"(,"'"]})"},
      {"number", "42"},
      {"fraction", "-2.5e-3"},
      {"null", "null"},
      {"text", R"("connected")"},
      {"empty-list", "[]"},
      {"nested", R"({"a":{"b":[1,{"c":true},false,null]},"u":"\u00e9"})"},
  };
}

// About 4 MB: a day of orders and more.
std::string big_payload(int tag) {
  nlohmann::json orders = nlohmann::json::array();
  for (int i = 0; i < 30000; ++i)
    orders.push_back({{"orderId", "O" + std::to_string(i)},
                      {"instrument", "AAPL"},
                      {"quantity", i},
                      {"status", i % 3 ? "WORKING" : "FILLED"},
                      {"note", "'\"\\</script>\xE2\x80\xA8é"}});
  return nlohmann::json{{"state", {{"tag", tag}, {"orders", orders}}}}.dump();
}

// Destroys the window titled `title` as the window manager's close would end it.
void destroy_window(const char* title) {
  struct Close {
    std::string title;
  };
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Close*>(data);
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l; l = l->next) {
          const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
          if (t && c->title == t)
            gtk_widget_destroy(GTK_WIDGET(l->data));
        }
        g_list_free(all);
        return G_SOURCE_REMOVE;
      },
      new Close{title}, [](gpointer data) { delete static_cast<Close*>(data); });
}

int failures = 0;

void expect(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++failures;
  }
}

}  // namespace

int main() {
  const auto index = brotli(
      "<!doctype html><html><head><script src=\"/t.js\"></script></head>"
      "<body>delivery test</body></html>");
  const auto script = brotli(kScript);
  const EmbeddedFile files[] = {{"/index.html", index}, {"/t.js", script}};
  const EmbeddedPage page{files, {}};

  char dir_template[] = "/tmp/morvalen-delivery-XXXXXX";
  if (!mkdtemp(dir_template))
    return 2;
  const std::filesystem::path data_dir = dir_template;

  // What the main window must report, in order: [kind, name, payload].
  std::vector<Event> delivered;
  for (auto& e : first_events())
    delivered.push_back(e);
  const std::string big1 = big_payload(1), big2 = big_payload(2);
  delivered.push_back({"big", big1});
  delivered.push_back({"big", big2});
  delivered.push_back({"after-bad-json", "1"});
  for (int i = 0; i < 300; ++i)
    delivered.push_back({"seq", std::to_string(i)});

  std::shared_ptr<GtkFront> front;
  std::thread back_end;
  nlohmann::json report;
  std::vector<std::string> ready;
  bool resized = false;
  std::string utf8_refusal;

  GtkFrontOptions options;
  options.page = &page;
  options.data_dir = data_dir / "webview";
  options.permitted_labels = {"main"};
  options.on_command = [&](morvalen::shell::CommandCall call) {
    if (call.name == "ready") {
      const auto& args = std::get<nlohmann::json>(call.args);
      if (call.window_label == "main")
        resized = args.value("resized", false);
      ready.push_back(call.window_label);
      call.responder.resolve("null");
      if (ready.size() != 2)
        return;
      // Events come from the back end's threads.
      back_end = std::thread([&] {
        auto emit = [&](const std::string& name, const std::string& text) {
          auto r = front->emit_all(name, text);
          expect(bool(r), "emit " + name + (r ? "" : ": " + r.error()));
        };
        for (auto& e : first_events())
          emit(e.name, e.text);
        emit("big", big1);
        emit("big", big2);
        // Both still parsing in the other window's page when it goes.
        destroy_window("other");
        emit("bad-json", "{\"unclosed\":");
        auto refused = front->emit_all("not-utf8", "\"\xFF\xFE\"");
        utf8_refusal = refused ? "" : refused.error();
        emit("after-bad-json", "1");
        for (int i = 0; i < 300; ++i)
          emit("seq", std::to_string(i));
        emit("done", "null");
      });
    } else if (call.name == "report") {
      report = std::get<nlohmann::json>(call.args);
      call.responder.resolve("null");
      front->request_exit(0);
    } else {
      call.responder.reject("Command " + call.name + " not found");
    }
  };
  auto created = GtkFront::create(std::move(options));
  if (!created) {
    std::fprintf(stderr, "no front: %s\n", created.error().c_str());
    return 2;
  }
  front = *created;
  for (const char* label : {"main", "other"}) {
    morvalen::shell::WindowSpec spec;
    spec.label = label;
    spec.title = label;
    if (!front->build_window(spec))
      return 2;
  }
  // A page that never reports fails the test rather than hanging it.
  g_timeout_add_seconds(
      90,
      [](gpointer) -> gboolean {
        std::fprintf(stderr, "FAILED: no report within 90 s\n");
        std::_Exit(3);
      },
      nullptr);
  const int code = front->run();
  if (back_end.joinable())
    back_end.join();
  std::error_code ec;
  std::filesystem::remove_all(data_dir, ec);

  expect(code == 0, "the front ends with 0");
  expect(resized, "the main window's page hears its own resize as 640x480");
  expect(utf8_refusal == "the payload of event not-utf8 is not UTF-8 text without NUL",
         "a payload that is not UTF-8 is refused with its reason, got \"" + utf8_refusal + "\"");
  expect(!front->has_window("other"), "the other window is gone");
  const auto& got = report["got"];
  expect(got.is_array() && got.size() == delivered.size(),
         "the main page got " + std::to_string(got.is_array() ? got.size() : 0) + " events, " +
             std::to_string(delivered.size()) + " expected");
  for (std::size_t k = 0; got.is_array() && k < std::min(got.size(), delivered.size()); ++k) {
    const auto& e = delivered[k];
    const auto want = nlohmann::json::parse(e.text);
    const auto& g = got[k];
    const char* type = want.is_object() || want.is_array() || want.is_null() ? "object"
                       : want.is_string()                                    ? "string"
                                                                             : "number";
    const bool same = g.is_array() && g.size() == 4 && g[0] == "event" && g[1] == e.name &&
                      g[2] == type && g[3] == want;
    std::string seen = g.dump();
    if (seen.size() > 300)
      seen = seen.substr(0, 300) + "...";
    expect(same, "event " + std::to_string(k) + " (" + e.name + ") arrived as " + seen);
  }
  std::printf("%zu events delivered intact and in order, %d failures\n", delivered.size(),
              failures);
  std::fflush(stdout);
  // WebKit's and GTK's process-wide allocations are not this test's leaks.
  std::_Exit(failures == 0 ? 0 : 1);
}
