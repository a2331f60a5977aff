#pragma once
// Runs an App on the scripted backend, its event loop on a thread of its own.
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fw/core/app.hpp"
#include "support/scripted_backend.hpp"

using namespace ruva;

namespace testing_support {

inline fw::Context context_with_main_window() {
  fw::Context c;
  c.product_name = "Ruva DI";
  c.identifier = "app.ruvadi.test";
  c.version = "0.0.0";
  fw::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.visible = false;
  c.windows.push_back(main);
  // Pages subscribe to events the way the shipped configuration lets them.
  c.permissions = fw::PermissionTable({{"*", "plugin:event|listen"}, {"*", "plugin:event|unlisten"}});
  return c;
}

class RunningApp {
 public:
  // `prepare` registers what the test needs before the build.
  explicit RunningApp(const std::function<void(fw::Builder&)>& prepare = {},
                      fw::RunCallback callback = {}, fw::Context context = context_with_main_window()) {
    auto backend = std::make_unique<ScriptedBackend>();
    fake_ = backend.get();
    fw::Builder builder(std::move(backend));
    if (prepare) prepare(builder);
    app_ = std::move(*builder.build(std::move(context)));
    std::promise<void> ready;
    auto started = ready.get_future();
    loop_ = std::thread([this, callback, ready = std::move(ready)]() mutable {
      exit_code_ = app_->run_return([&, callback](fw::App& app, const fw::RunEvent& e) {
        if (callback) callback(app, e);
        if (e.kind == fw::RunEventKind::Ready) ready.set_value();
      });
    });
    started.wait();
  }
  ~RunningApp() { stop(0); }

  int stop(int code) {
    if (loop_.joinable()) {
      app_->exit(code);
      loop_.join();
    }
    return exit_code_;
  }

  // Waits for the loop to end by itself (something else asked the program to exit).
  int join() {
    if (loop_.joinable()) loop_.join();
    return exit_code_;
  }

  fw::App& app() { return *app_; }
  ScriptedBackend& fake() { return *fake_; }

  fw::InvokeReply call(const std::string& label, const std::string& command, const std::string& args_json) {
    return app_->invoke_as(label, command, args_json).get();
  }

  // The page in `label` subscribes to `event` as a page does ("plugin:event|listen").
  void listen(const std::string& label, const std::string& event) {
    auto reply = call(label, "plugin:event|listen", R"({"event":")" + event + R"("})");
    auto* answer = std::get_if<std::string>(&reply);
    ASSERT_TRUE(answer && *answer == "null") << "the page of " << label << " could not listen to " << event;
  }

  // Waits until the loop ran everything queued before this call (events to pages among it).
  void settle() {
    std::promise<void> done;
    app_->run_on_main_thread([&] { done.set_value(); });
    done.get_future().wait();
  }

  // The events the backend handed to the page of `label`, once queued deliveries ran.
  std::vector<fw::headless::ReceivedEvent> events_of(const std::string& label) {
    settle();
    return fake_->events_of(label);
  }

 private:
  ScriptedBackend* fake_;
  std::unique_ptr<fw::App> app_;
  std::thread loop_;
  int exit_code_ = -1;
};

}  // namespace testing_support
