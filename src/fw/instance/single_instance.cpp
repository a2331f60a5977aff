#include "fw/instance/single_instance.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "fw/core/app.hpp"
#include "fw/instance/instance_channel.hpp"
#include "util/clock.hpp"
#include "util/json.hpp"
#include "util/thread.hpp"

namespace ruva::fw {

namespace {

using namespace std::chrono_literals;
using instance_channel::Peer;

// How long the event loop may take to accept a message.
constexpr auto kLoopTakesMessage = 5s;

// Takes a message to the event loop and waits (bounded) until the loop took it. A message the
// loop did not take in time is abandoned: it never runs later, so a retry cannot run it twice. One
// the loop will never take (it ended) is abandoned at once.
// The peer is answered on the loop before the handler runs, since the handler may end the program
// (a later start with --quit) before the listener thread could answer.
bool hand_to_loop(App& app, const SecondInstanceHandler& handler, InstanceMessage message,
                  const InstanceServer::Acknowledge& acknowledge) {
  struct Handoff {
    std::mutex mutex;
    std::condition_variable taken_changed;
    bool taken = false;
    bool abandoned = false;
  };
  auto handoff = std::make_shared<Handoff>();
  // Only used while the listener waits below, which it does until the message is taken or abandoned.
  const auto* answer = &acknowledge;
  app.run_on_main_thread([&app, handler, handoff, answer, message = std::move(message)]() mutable {
    {
      std::lock_guard lock(handoff->mutex);
      if (handoff->abandoned) return;
      (*answer)();
      handoff->taken = true;
    }
    handoff->taken_changed.notify_all();
    handler(app, std::move(message.args), std::move(message.working_dir));
  }, [handoff] {
    {
      std::lock_guard lock(handoff->mutex);
      handoff->abandoned = true;
    }
    handoff->taken_changed.notify_all();
  });
  std::unique_lock lock(handoff->mutex);
  if (util::clock().wait_for(lock, handoff->taken_changed, kLoopTakesMessage,
                             [&] { return handoff->taken || handoff->abandoned; }))
    return handoff->taken;
  handoff->abandoned = true;
  return false;
}

struct SingleInstance {
  std::unique_ptr<InstanceServer> server;
};

// Reads one message from a peer and hands it on; a peer of another user, an oversized or
// malformed message is dropped without an answer.
void serve(Peer& peer, const InstanceServer::MessageHandler& on_message, const std::string& accepted_user) {
  auto user = peer.peer_user();
  if (!user || *user != accepted_user) return;
  unsigned char prefix[4];
  if (!peer.read_exact(reinterpret_cast<char*>(prefix), sizeof prefix)) return;
  std::uint32_t size = (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
                       (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
  if (size > kInstanceMessageLimit) return;
  std::string body(size, '\0');
  if (!peer.read_exact(body.data(), size)) return;
  auto message = parse_instance_message(body);
  bool answered = false;
  const InstanceServer::Acknowledge acknowledge = [&] {
    if (std::exchange(answered, true)) return;
    char ack = instance_channel::kAcknowledgement;
    (void)peer.write_all(std::string_view(&ack, 1));
  };
  if (!message || !on_message(std::move(*message), acknowledge)) return;
  acknowledge();
}

}  // namespace

util::Result<std::unique_ptr<InstanceServer>> claim_single_instance(const std::filesystem::path& path,
                                                                     const InstanceMessage& message,
                                                                     InstanceServer::MessageHandler on_message,
                                                                     std::string accepted_user) {
  auto lock = RUVA_TRY(instance_channel::claim_lock(path));
  auto framed = frame_instance_message(message);
  for (int attempt = 0; attempt < kHandOverAttempts; ++attempt) {
    if (attempt > 0) util::clock().sleep_for(kHandOverPause);
    instance_channel::ClaimLock::Hold claim(*lock);
    auto running = RUVA_TRY(instance_channel::connect(path));
    if (running) {
      if (instance_channel::hand_over(*running, framed)) return std::unique_ptr<InstanceServer>();
      continue;
    }
    auto listener = RUVA_TRY(instance_channel::listen(path));
    return std::unique_ptr<InstanceServer>(
        new InstanceServer(path, std::move(listener), std::move(on_message), std::move(accepted_user)));
  }
  return util::fail("the running instance does not acknowledge");
}

InstanceServer::InstanceServer(std::filesystem::path path, std::unique_ptr<instance_channel::Listener> listener,
                               MessageHandler on_message, std::string accepted_user)
    : path_(std::move(path)),
      listener_(std::move(listener)),
      on_message_(std::move(on_message)),
      accepted_user_(std::move(accepted_user)) {
  thread_ = util::spawn_thread("single-instance", [this] { listen_loop(); });
}

InstanceServer::~InstanceServer() {
  listener_->stop();
  if (thread_.joinable()) thread_.join();
}

void InstanceServer::listen_loop() {
  while (auto peer = listener_->accept()) serve(*peer, on_message_, accepted_user_);
}

Component single_instance_component(SecondInstanceHandler on_second_instance) {
  return Component{"single-instance", [on_second_instance](App& app) -> util::Result<void> {
                     auto path = instance_socket_path(app.context().identifier);
                     if (!path) {
                       std::fprintf(stderr, "warning: running without single instance: %s\n", path.error().c_str());
                       return {};
                     }
                     auto message = this_start_message(app.launch_args());
                     auto claimed = claim_single_instance(*path, message, [&app, on_second_instance](InstanceMessage m,
                                                                                          const InstanceServer::Acknowledge& ack) {
                       return hand_to_loop(app, on_second_instance, std::move(m), ack);
                     });
                     if (!claimed) {
                       std::fprintf(stderr, "warning: running without single instance: %s\n",
                                    claimed.error().c_str());
                       return {};
                     }
                     if (!*claimed) {
                       // The running instance has the arguments; nothing else of this start exists yet.
                       std::fflush(nullptr);
                       std::_Exit(0);
                     }
                     auto running = std::make_shared<SingleInstance>(SingleInstance{std::move(*claimed)});
                     app.manage(running);
                     // A restart's new process claims the channel as its own. This process takes no
                     // more messages by then, so a channel still open would only hold that start up
                     // (or, were it answered, end it with the program gone): it closes first.
                     app.before_relaunch([weak = std::weak_ptr<SingleInstance>(running)] {
                       if (auto held = weak.lock()) held->server.reset();
                     });
                     return {};
                   }};
}

}  // namespace ruva::fw
