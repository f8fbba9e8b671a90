#include "platform/shell/gtk_front.hpp"

#include <gtk/gtk.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "platform/json/json_writer.hpp"
#include "platform/json/text_parser.hpp"
#include "platform/shell/bridge_message.hpp"
#include "platform/shell/gtk_icons.hpp"
#include "platform/shell/web_tuning.hpp"

namespace morvalen::shell {

namespace {

// Runs `f` on the main loop, soon; safe from any thread.
void post_to_main(std::function<void()> f) {
  auto* heap = new std::function<void()>(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string random_key() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0)
      std::abort();  // the kernel's random source does not fail on a sound system
    got += static_cast<size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::string js_string(std::string_view text) {
  std::string out;
  json::append_json_string(out, text);
  return out;
}

std::string envelope_ok(const std::string& json_text) {
  return "{\"ok\":true,\"value\":" + json_text + "}";
}

std::string envelope_err(std::string_view error) {
  return "{\"ok\":false,\"error\":" + js_string(error) + "}";
}

// Answers a page's pending message once, on the main thread.
struct Reply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  Reply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~Reply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  void send(const std::string& text) {
    JSCValue* v = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  }
};

// The page parses the payload itself: no part of it is ever compiled as script, and JSON.parse
// reads a large state many times faster than the script compiler reads the same text.
constexpr const char* kDeliverBody =
    "window.__morvalenDeliver&&window.__morvalenDeliver(kind,name,JSON.parse(text));";

using Arguments = std::shared_ptr<GVariant>;

// The arguments of one delivery, shared by every window it goes to; built on any thread.
Result<Arguments, std::string> delivery_arguments(std::string_view kind, std::string_view name,
                                                  std::string_view json) {
  // GLib takes only UTF-8 without NUL bytes as a string; checked once here, so the text is
  // handed over as it is, without a second check and copy.
  if (!g_utf8_validate_len(json.data(), static_cast<gssize>(json.size()), nullptr))
    return err("the payload of event " + std::string(name) + " is not UTF-8 text without NUL");
  auto* held = new std::string(json);
  held->push_back('\0');
  GVariant* text = g_variant_new_from_data(
      G_VARIANT_TYPE_STRING, held->data(), held->size(), TRUE,
      [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert_value(&dict, "kind", g_variant_new_string(std::string(kind).c_str()));
  g_variant_dict_insert_value(&dict, "name", g_variant_new_string(std::string(name).c_str()));
  g_variant_dict_insert_value(&dict, "text", text);
  return Arguments(g_variant_ref_sink(g_variant_dict_end(&dict)), g_variant_unref);
}

}  // namespace

struct GtkFront::Impl {
  struct Window {
    Impl* impl = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    WindowEventHandler handler;
    int last_width = 0, last_height = 0, last_x = 0, last_y = 0;
    // False from the window's destruction on; deliveries still on their way outlive the record.
    std::shared_ptr<bool> open = std::make_shared<bool>(true);

    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window() {
      if (content)
        g_object_unref(content);
    }
  };

  GtkFrontOptions options;
  std::string key = random_key();
  std::string policy;
  WebKitWebContext* context = nullptr;
  std::weak_ptr<GtkFront> self;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;  // main thread
  std::atomic<std::size_t> count{0};
  std::mutex exit_mutex;
  std::optional<int> exit_code;
  bool running = false;

  Window* find(std::string_view label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  // --- page files ------------------------------------------------------------------------

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = serve_asset(*impl->options.page, path ? path : "/");
    if (!served) {
      GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
      webkit_uri_scheme_request_finish_error(request, e);
      g_error_free(e);
      return;
    }
    GBytes* bytes = g_bytes_new(served->body.data(), served->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(served->body.size()));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (served->is_html)
      soup_message_headers_append(headers, "Content-Security-Policy", impl->policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // --- messages from the pages -----------------------------------------------------------

  static bool from_own_page(Window* w) {
    const char* uri = webkit_web_view_get_uri(w->view);
    std::string_view u = uri ? uri : "";
    std::string_view origin = kDesktopOrigin;
    return u.substr(0, origin.size()) == origin &&
           (u.size() == origin.size() || u[origin.size()] == '/');
  }

  static gboolean read_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // The last holder may be a runtime thread: the reply is always released on the main one.
    std::shared_ptr<Reply> answer(new Reply(reply, jsc_value_get_context(value)),
                                  [](Reply* r) { post_to_main([r] { delete r; }); });
    if (!jsc_value_is_string(value)) {
      answer->send(envelope_err("the message is not a JSON text"));
      return TRUE;
    }
    char* raw = jsc_value_to_string(value);
    std::string text = raw ? raw : "";
    g_free(raw);
    auto parsed = json::parse_json_text(text);
    if (!parsed || !parsed->is_object()) {
      answer->send(envelope_err("the message is not a JSON object"));
      return TRUE;
    }
    const auto& m = *parsed;
    auto key = text_field(m, "key");
    if (!key || *key != w->impl->key || !from_own_page(w)) {
      answer->send(envelope_err("refused: the call does not come from this program's page"));
      return TRUE;
    }
    auto request = read_bridge_message(m);
    if (!request) {
      refuse(w, *answer, request.error());
      return TRUE;
    }
    if (auto* invoke = std::get_if<BridgeInvoke>(&*request)) {
      CommandCall call;
      call.name = std::move(invoke->command);
      call.args = std::move(invoke->args);
      call.window_label = w->label;
      call.responder = Responder([answer](CommandAnswer a) {
        std::string text = a ? envelope_ok(*a) : envelope_err(a.error());
        post_to_main([answer, text] { answer->send(text); });
      });
      if (w->impl->options.on_command)
        w->impl->options.on_command(std::move(call));
      return TRUE;
    }
    const auto& window_op = std::get<BridgeWindowOp>(*request);
    auto r = w->impl->page_window_op(w, window_op.op, window_op.args);
    answer->send(r ? envelope_ok(json::json_text(*r)) : envelope_err(r.error()));
    return TRUE;
  }

  // A message no part of the page would send: answered with the reason and logged, never
  // allowed to end the program.
  static void refuse(Window* w, Reply& answer, const std::string& why) {
    spdlog::warn("[bridge] refused a message from window {}: {}", w->label, why);
    answer.send(envelope_err(why));
  }

  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    // An exception must not unwind into GLib, which would end the program.
    try {
      return read_message(manager, value, reply, data);
    } catch (const std::exception& e) {
      spdlog::error("[bridge] a message from the page failed: {}", e.what());
    } catch (...) {
      spdlog::error("[bridge] a message from the page failed");
    }
    return TRUE;
  }

  double scale(Window* w) const { return gtk_widget_get_scale_factor(w->window); }

  Result<nlohmann::json, std::string> page_window_op(Window* w, const std::string& op,
                                                     const nlohmann::json& args) {
    if (!options.permitted_labels.count(w->label))
      return err("window operation " + op + " is not permitted for window " + w->label);
    auto num = [&](const char* k) -> std::optional<double> {
      auto v = value_field(args, k);
      if (!v || !v->is_number())
        return std::nullopt;
      return v->get<double>();
    };
    GtkWindow* gw = GTK_WINDOW(w->window);
    if (op == "setTitle") {
      auto title = text_field(args, "title");
      if (!title)
        return err("setTitle needs a text title");
      gtk_window_set_title(gw, title->c_str());
    } else if (op == "setSize") {
      auto width = num("width"), height = num("height");
      auto w_px = width ? to_pixels(*width / scale(w)) : std::nullopt;
      auto h_px = height ? to_pixels(*height / scale(w)) : std::nullopt;
      if (!w_px || !h_px || *width < 1 || *height < 1)
        return err("setSize needs a positive width and height");
      gtk_window_resize(gw, std::max(*w_px, 1), std::max(*h_px, 1));
    } else if (op == "setPosition") {
      auto x = num("x"), y = num("y");
      auto x_px = x ? to_pixels(*x / scale(w)) : std::nullopt;
      auto y_px = y ? to_pixels(*y / scale(w)) : std::nullopt;
      if (!x_px || !y_px)
        return err("setPosition needs x and y");
      gtk_window_move(gw, *x_px, *y_px);
    } else if (op == "setAlwaysOnTop") {
      auto flag = value_field(args, "flag");
      if (!flag || !flag->is_boolean())
        return err("setAlwaysOnTop needs a boolean flag");
      gtk_window_set_keep_above(gw, flag->get<bool>());
    } else if (op == "innerSize") {
      int width = 0, height = 0;
      gtk_window_get_size(gw, &width, &height);
      return nlohmann::json{{"width", static_cast<int>(width * scale(w))},
                            {"height", static_cast<int>(height * scale(w))}};
    } else if (op == "outerPosition") {
      int x = 0, y = 0;
      gtk_window_get_position(gw, &x, &y);
      return nlohmann::json{{"x", static_cast<int>(x * scale(w))},
                            {"y", static_cast<int>(y * scale(w))}};
    } else if (op == "show") {
      gtk_widget_show(w->window);
    } else if (op == "hide") {
      gtk_widget_hide(w->window);
    } else if (op == "close") {
      gtk_window_close(gw);
    } else {
      return err("window operation " + op + " is not permitted");
    }
    return nlohmann::json();
  }

  // --- window events ---------------------------------------------------------------------

  static CloseDecision notify(Window* w, const WindowEvent& e) {
    WindowEventHandler h = w->handler;  // a handler may replace itself
    return h ? h(e) : CloseDecision::Allow;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    return notify(w, CloseRequested{}) == CloseDecision::Prevent ? TRUE : FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    notify(w, Destroyed{});
    Impl* impl = w->impl;
    // GTK goes on taking the widget apart after this handler, and may still emit its signals:
    // none reaches the record any more. The label is free at once; the record itself goes
    // from an idle callback, once GTK is done (post_to_main would run it right here, as the
    // main thread owns the loop).
    g_signal_handlers_disconnect_by_data(w->window, w);
    g_signal_handlers_disconnect_by_data(w->content, w);
    *w->open = false;
    auto it = impl->windows.find(w->label);
    if (it == impl->windows.end() || it->second.get() != w)
      return;
    Window* retired = it->second.release();
    impl->windows.erase(it);
    impl->count = impl->count - 1;
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, retired,
        [](gpointer p) { delete static_cast<Window*>(p); });
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    notify(static_cast<Window*>(data), Focused{true});
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    notify(static_cast<Window*>(data), Focused{false});
    return FALSE;
  }

  static void on_scale(GObject*, GParamSpec*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    notify(w, ScaleFactorChanged{static_cast<double>(gtk_widget_get_scale_factor(w->window))});
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
    auto* w = static_cast<Window*>(data);
    double s = w->impl->scale(w);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    if (width != w->last_width || height != w->last_height) {
      w->last_width = width;
      w->last_height = height;
      w->impl->window_event(w, "resized",
                            nlohmann::json{{"width", static_cast<int>(width * s)},
                                           {"height", static_cast<int>(height * s)}});
    }
    if (e->x != w->last_x || e->y != w->last_y) {
      w->last_x = e->x;
      w->last_y = e->y;
      w->impl->window_event(
          w, "moved",
          nlohmann::json{{"x", static_cast<int>(e->x * s)}, {"y", static_cast<int>(e->y * s)}});
    }
    return FALSE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    std::string_view uri = webkit_uri_request_get_uri(req);
    std::string_view origin = kDesktopOrigin;
    bool own = uri.substr(0, origin.size()) == origin &&
               (uri.size() == origin.size() || uri[origin.size()] == '/');
    // The page never leaves the program's own origin, and opens no windows of its own.
    if (!own || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  // --- script into the pages -------------------------------------------------------------

  // What a delivery on its way knows of its window.
  struct Pending {
    std::string label;
    std::shared_ptr<const bool> open;
  };

  // Successive calls on one view run in the page in the order they were made.
  static void deliver(Window* w, const Arguments& args) {
    webkit_web_view_call_async_javascript_function(w->view, kDeliverBody, -1, args.get(), nullptr,
                                                   nullptr, nullptr, &Impl::on_delivered,
                                                   new Pending{w->label, w->open});
  }

  // Holds nothing of the window, which may be gone by now: the result names the view, which
  // the call keeps alive until here. The calls a closed window leaves fail by design (WebKit
  // says "Unsupported result type"): not worth a warning.
  static void on_delivered(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error);
    if (value)
      g_object_unref(value);
    if (error) {
      if (*pending->open)
        spdlog::warn("[bridge] an event did not reach the page of window {}: {}", pending->label,
                     error->message);
      g_error_free(error);
    }
  }

  void window_event(Window* w, const char* name, const nlohmann::json& payload) {
    auto args = delivery_arguments("window", name, json::json_text(payload));
    if (!args) {
      spdlog::error("[bridge] window {}: {}", w->label, args.error());
      return;
    }
    deliver(w, *args);
  }

  void deliver_everywhere(const Arguments& args) {
    for (auto& [label, w] : windows)
      deliver(w.get(), args);
  }

  std::string bootstrap_script(const std::string& label) const {
    return "Object.defineProperty(window,'__MORVALEN_DESKTOP__',{value:Object.freeze({key:" +
           js_string(key) + ",label:" + js_string(label) + "}),configurable:false});";
  }

  Result<void, std::string> build(const WindowSpec& spec) {
    if (find(spec.label))
      return err("a window with the label " + spec.label + " already exists");
    auto w = std::make_unique<Window>();
    w->impl = this;
    w->label = spec.label;
    w->content = webkit_user_content_manager_new();
    const char* allow[] = {"morvalen://app/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(
        bootstrap_script(spec.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(w->content, script);
    webkit_user_script_unref(script);
    g_signal_connect(w->content, "script-message-with-reply-received::morvalen",
                     G_CALLBACK(on_message), w.get());
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            w->content, "morvalen", nullptr)) {
      return err("the page's message handler could not be registered");
    }
    WebKitSettings* settings = new_page_settings();
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                           "user-content-manager", w->content, "settings", settings,
                                           nullptr));
    g_object_unref(settings);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gw = GTK_WINDOW(w->window);
    gtk_window_set_title(gw, spec.title.c_str());
    gtk_window_set_default_size(gw, spec.width, spec.height);
    if (spec.min_width > 0 || spec.min_height > 0) {
      GdkGeometry hints{};
      hints.min_width = spec.min_width;
      hints.min_height = spec.min_height;
      gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(gw, spec.resizable);
    gtk_window_set_keep_above(gw, spec.always_on_top);
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w.get());
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w.get());
    g_signal_connect(w->window, "focus-in-event", G_CALLBACK(on_focus_in), w.get());
    g_signal_connect(w->window, "focus-out-event", G_CALLBACK(on_focus_out), w.get());
    g_signal_connect(w->window, "notify::scale-factor", G_CALLBACK(on_scale), w.get());
    g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), w.get());

    std::string page = spec.page;
    if (!page.empty() && page.front() == '/')
      page.erase(0, 1);
    webkit_web_view_load_uri(w->view, (std::string(kDesktopOrigin) + "/" + page).c_str());
    gtk_widget_show_all(w->window);
    gtk_window_present(gw);
    windows.emplace(spec.label, std::move(w));
    count = count + 1;
    return {};
  }
};

GtkFront::GtkFront(GtkFrontOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

GtkFront::~GtkFront() = default;

Result<std::shared_ptr<GtkFront>, std::string> GtkFront::create(GtkFrontOptions options) {
  if (!options.page)
    return err("no page to show");
  // GTK 3 ignores positions and keep-above under Wayland.
  setenv("GDK_BACKEND", "x11", 0);
  if (!gtk_init_check(nullptr, nullptr))
    return err(
        "cannot open a display: no graphical session is available (DISPLAY is not set or the "
        "X server cannot be reached)");
  if (auto icons = set_default_window_icons(options.icons); !icons)
    return err(std::move(icons).error());
  std::shared_ptr<GtkFront> front(new GtkFront(std::move(options)));
  Impl& impl = *front->impl_;
  impl.self = front;
  impl.policy = content_security_policy(*impl.options.page);

  std::error_code ec;
  std::filesystem::create_directories(impl.options.data_dir, ec);
  ::chmod(impl.options.data_dir.c_str(), 0700);
  std::string data = (impl.options.data_dir / "webview").string();
  std::string cache = (impl.options.data_dir / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  impl.context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  tune_web_context(impl.context);
  webkit_web_context_register_uri_scheme(impl.context, kDesktopScheme, &Impl::on_scheme_request,
                                         &impl, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kDesktopScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kDesktopScheme);
  return front;
}

int GtkFront::run() {
  {
    std::lock_guard lock(impl_->exit_mutex);
    if (impl_->exit_code)
      return *impl_->exit_code;
    impl_->running = true;
  }
  gtk_main();
  std::lock_guard lock(impl_->exit_mutex);
  return impl_->exit_code.value_or(0);
}

bool GtkFront::has_window(std::string_view label) const {
  return impl_->find(label) != nullptr;
}

Result<void, std::string> GtkFront::build_window(const WindowSpec& spec) {
  return impl_->build(spec);
}

Result<void, std::string> GtkFront::show_window(std::string_view label) {
  auto* w = impl_->find(label);
  if (!w)
    return err(window_not_found(label));
  gtk_widget_show(w->window);
  return {};
}

Result<void, std::string> GtkFront::hide_window(std::string_view label) {
  auto* w = impl_->find(label);
  if (!w)
    return err(window_not_found(label));
  gtk_widget_hide(w->window);
  return {};
}

Result<void, std::string> GtkFront::set_always_on_top(std::string_view label, bool on_top) {
  auto* w = impl_->find(label);
  if (!w)
    return err(window_not_found(label));
  gtk_window_set_keep_above(GTK_WINDOW(w->window), on_top);
  return {};
}

Result<void, std::string> GtkFront::focus_window(std::string_view label) {
  auto* w = impl_->find(label);
  if (!w)
    return err(window_not_found(label));
  gtk_window_present(GTK_WINDOW(w->window));
  return {};
}

void GtkFront::set_window_event_handler(std::string_view label, WindowEventHandler handler) {
  if (auto* w = impl_->find(label))
    w->handler = std::move(handler);
}

void GtkFront::request_exit(int code) {
  {
    std::lock_guard lock(impl_->exit_mutex);
    if (impl_->exit_code)
      return;
    impl_->exit_code = code;
  }
  post_to_main([] { gtk_main_quit(); });
}

std::size_t GtkFront::window_count() const {
  return impl_->count.load();
}

Result<void, std::string> GtkFront::deliver_to(std::string_view, std::string_view event,
                                               std::string_view json) {
  // The page's listeners carry no window filter: an event for one window reaches them all.
  return deliver_all(event, json);
}

Result<void, std::string> GtkFront::deliver_all(std::string_view event, std::string_view json) {
  auto args = delivery_arguments("event", event, json);
  if (!args)
    return err(std::move(args).error());
  std::weak_ptr<GtkFront> weak = impl_->self;
  post_to_main([weak, args = *std::move(args)] {
    if (auto self = weak.lock())
      self->impl_->deliver_everywhere(args);
  });
  return {};
}

}  // namespace morvalen::shell
