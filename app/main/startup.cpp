#include "app/main/startup.hpp"

#include <pthread.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <spdlog/spdlog.h>

#include "app/dispatch/dispatch.hpp"
#include "app/dispatch/version.hpp"
#include "app/main/console_log.hpp"
#include "app/main/context.hpp"
#include "app/main/exit.hpp"
#include "app/main/setup.hpp"
#include "app/main/startup_steps.hpp"
#include "core/settings/settings.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/stderr_line.hpp"
#include "platform/shell/gtk_front.hpp"
#include "platform/shell/web_tuning.hpp"

namespace morvalen::app {

namespace {

[[noreturn]] void stop(const std::string& message, int code) {
  spdlog::default_logger()->flush();
  std::fflush(stdout);
  rt::stderr_line(message);
  std::_Exit(code);
}

std::optional<std::string> webkit_version() {
  return std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

// Builds the context on its own thread with an 8 MiB stack, as the web-view set-up needs.
AppContext context_on_big_stack() {
  struct Job {
    std::optional<AppContext> out;
    std::string error;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  auto body = [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    pthread_setname_np(pthread_self(), "app-context");
    try {
      j->out = build_app_context();
    } catch (const std::exception& e) {
      j->error = e.what();
    }
    return nullptr;
  };
  int rc = pthread_create(&thread, &attr, body, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    stop("unable to create thread with 8MiB stack", 101);
  pthread_join(thread, nullptr);
  if (!job.out)
    stop("the generated application context failed during creation: " + job.error, 101);
  return std::move(*job.out);
}

}  // namespace

void run() {
  // Before any thread: it sets the environment the web processes inherit.
  shell::choose_web_painting();
  install_console_log(console_colour_wanted());
  auto settings = core::Morvalen2Config::load();

  log_startup_lines(webkit_version());
  apply_debug_settings(settings.debug);

  AppContext context = context_on_big_stack();

  rt::Runtime runtime;
  auto data_dir = webview_data_dir();
  if (!data_dir)
    stop("running the application failed: no home folder for the web view's data (set HOME)", 101);

  std::shared_ptr<dispatch::Dispatcher> dispatcher;
  shell::GtkFrontOptions options;
  options.page = context.page;
  options.icons = context.icons;
  options.data_dir = *data_dir;
  options.permitted_labels = context.permitted_labels;
  options.on_command = [&dispatcher](shell::CommandCall call) {
    if (!dispatcher) {
      call.responder.reject("The back end is still starting");
      return;
    }
    dispatch::handle_command(*dispatcher, std::move(call));
  };
  auto front = shell::GtkFront::create(std::move(options));
  if (!front)
    stop("running the application failed: " + front.error(), 101);
  std::shared_ptr<shell::GtkFront> app = *front;
  if (auto built = app->build_window(context.main_window); !built)
    stop("running the application failed: " + built.error(), 101);
  auto state = setup_app(app, std::move(settings));
  dispatcher = std::make_shared<dispatch::Dispatcher>(dispatch::DispatchEnv{app, &runtime, state});

  end_process(*state, app->run());
}

}  // namespace morvalen::app
