#pragma once
// One command call from a page. The label is the calling window's own, set by the backend
// from the webview the call came through, never from page data.
#include <functional>
#include <memory>
#include <mutex>

#include "fw/core/types.hpp"

namespace ruva::fw {

// Answers a call exactly once, from any thread; later answers are ignored.
class Responder {
 public:
  using Deliver = std::function<void(InvokeReply)>;
  explicit Responder(Deliver deliver) : state_(std::make_shared<State>(std::move(deliver))) {}

  void resolve_json(std::string json_text) const { answer(std::move(json_text)); }
  void resolve_raw(RawPayload payload) const { answer(std::move(payload)); }
  void reject(std::string text, std::string code = {}) const { answer(Rejection{std::move(text), std::move(code)}); }
  void answer(InvokeReply reply) const {
    Deliver deliver;
    {
      std::lock_guard g(state_->mutex);
      if (!state_->deliver) return;
      deliver = std::move(state_->deliver);
      state_->deliver = nullptr;
    }
    deliver(std::move(reply));
  }

 private:
  struct State {
    explicit State(Deliver d) : deliver(std::move(d)) {}
    std::mutex mutex;
    Deliver deliver;
  };
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string label;
  std::string command;
  InvokeBody body;
  Responder responder;
};

class App;
// Answers false when it does not know the command; the framework then rejects the call.
using InvokeHandler = std::function<bool(App&, Invocation&)>;

}  // namespace ruva::fw
