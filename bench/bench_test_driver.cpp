// How fast the headless (and Windows) program answers its test driver channel, and what one
// request costs along the way: the whole "windows" request over loopback with two clients, then
// its parts on their own (a thread per request, a use through the App's handle, a window query
// hopping to the event loop, a command through the dispatcher). Built for Linux and for Windows,
// so the same figures can be read natively and under Wine.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fw/core/app.hpp"
#include "fw/headless/headless_backend.hpp"
#include "fw/headless/test_driver.hpp"
#include "fw/test_driver/driver_key.hpp"
#include "util/json.hpp"
#include "util/thread.hpp"

using namespace ruva;
using Clock = std::chrono::steady_clock;

namespace {

#ifdef _WIN32
using Socket = SOCKET;
void close_socket(Socket s) { closesocket(s); }
#else
using Socket = int;
void close_socket(Socket s) { close(s); }
#endif

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string first;
  in >> first;
  return first.empty() ? "unknown" : first;
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// Microseconds per call of `body`, the median of `rounds` rounds of `per_round` calls.
double micros_per_call(int rounds, int per_round, const std::function<void()>& body) {
  std::vector<double> samples;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    for (int i = 0; i < per_round; ++i) body();
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / per_round);
  }
  return median(samples);
}

// The program: the headless backend, three windows as a chat session has them, a trivial command.
struct Program {
  std::unique_ptr<fw::App> app;
  fw::headless::HeadlessBackend* backend = nullptr;
  std::thread loop;

  Program() {
    auto owned = std::make_unique<fw::headless::HeadlessBackend>();
    backend = owned.get();
    fw::Builder builder(std::move(owned));
    builder.invoke_handler([](fw::App&, fw::Invocation& call) {
      call.responder.resolve_json("null");
      return true;
    });
    fw::Context context;
    context.product_name = "Ruva DI";
    context.identifier = "app.ruvadi.bench";
    for (const char* label : {"main", "chat-1", "chat-2"}) {
      fw::WindowConfig window;
      window.label = label;
      window.url = "index.html";
      context.windows.push_back(window);
    }
    app = std::move(*builder.build(std::move(context)));
    std::promise<void> ready;
    auto started = ready.get_future();
    loop = std::thread([this, &ready] {
      app->run_return([&](fw::App&, const fw::RunEvent& e) {
        if (e.kind == fw::RunEventKind::Ready) ready.set_value();
      });
    });
    started.wait();
  }
  ~Program() {
    app->exit(0);
    loop.join();
  }
};

// The harness's end of the channel: a loopback listener that takes the program's connection and
// proves the key.
struct Harness {
  Socket listener;
  Socket peer = Socket(~0);
  sockaddr_in address{};
  std::string pending;

  Harness() {
    listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    socklen_t size = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  }
  ~Harness() {
    if (peer != Socket(~0)) close_socket(peer);
    close_socket(listener);
  }
  std::string address_text() const { return "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port)); }
  std::string read_line() {
    char buffer[4096];
    for (auto end = pending.find('\n'); end == std::string::npos; end = pending.find('\n')) {
      auto n = recv(peer, buffer, sizeof buffer, 0);
      if (n <= 0) return "";
      pending.append(buffer, static_cast<std::size_t>(n));
    }
    auto end = pending.find('\n');
    auto line = pending.substr(0, end + 1);
    pending.erase(0, end + 1);
    return line;
  }
  void send_text(const std::string& text) { send(peer, text.data(), static_cast<int>(text.size()), 0); }
};

// Requests a second over the channel: `clients` requests in flight at a time (each client sends its
// next one when its last was answered), for `duration`.
double requests_per_second(Harness& harness, const std::string& request_op, int clients, std::chrono::seconds duration) {
  int next_id = 0;
  for (int c = 0; c < clients; ++c)
    harness.send_text(R"({"id":)" + std::to_string(++next_id) + R"(,"op":")" + request_op + "\"}\n");
  int answered = 0;
  auto start = Clock::now();
  auto end = start + duration;
  while (Clock::now() < end) {
    if (harness.read_line().empty()) return 0;
    ++answered;
    harness.send_text(R"({"id":)" + std::to_string(++next_id) + R"(,"op":")" + request_op + "\"}\n");
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (int c = 0; c < clients; ++c) harness.read_line();  // the ones still in flight
  return answered / seconds;
}

}  // namespace

int main() {
#ifdef _WIN32
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
#endif
  std::printf("load_average_1min: %s\n", load_average().c_str());
  Program program;
  fw::App& app = *program.app;

  // The whole request, as a journey's harness makes it.
  {
    Harness harness;
    auto key = *fw::new_test_driver_key();
    if (auto connected = fw::headless::connect_test_driver(*program.backend, harness.address_text(), key); !connected) {
      std::fprintf(stderr, "no channel: %s\n", connected.error().c_str());
      return 1;
    }
    harness.peer = accept(harness.listener, nullptr, nullptr);
    harness.send_text(*fw::answer_driver_challenge(key, harness.read_line()));
    for (int clients : {1, 2})
      std::printf("driver_windows_requests_%d_clients: %.0f requests/s\n", clients,
                  requests_per_second(harness, "windows", clients, std::chrono::seconds(3)));
    std::printf("driver_log_requests_2_clients: %.0f requests/s\n",
                requests_per_second(harness, "log", 2, std::chrono::seconds(3)));
  }

  // Its parts, each on its own: a thread as the system starts it, as the program names it, and as
  // the channel starts one per request (let go before it may run).
  std::printf("plain_thread_start_and_join: %.1f us\n", micros_per_call(7, 200, [] { std::thread([] {}).join(); }));
  std::printf("named_thread_start_and_join: %.1f us\n",
              micros_per_call(7, 200, [] { util::spawn_thread("bench-call", [] {}).join(); }));
  std::printf("detached_thread_start_and_end: %.1f us\n", micros_per_call(7, 200, [] {
                std::promise<void> ran;
                auto done = ran.get_future();
                util::spawn_detached("bench-call", [&] { ran.set_value(); });
                done.wait();
              }));
  auto handle = app.handle();
  std::printf("app_handle_use: %.3f us\n", micros_per_call(7, 20000, [&] { (void)handle.with([](fw::App&) {}); }));
  std::printf("window_query_from_another_thread: %.1f us\n",
              micros_per_call(7, 500, [&] { (void)app.outer_position("chat-1"); }));
  std::printf("window_listing_on_the_calling_thread: %.2f us\n", micros_per_call(7, 5000, [&] {
                for (const auto& label : app.window_labels()) (void)app.window(label);
              }));
  std::printf("command_through_the_dispatcher: %.1f us\n",
              micros_per_call(7, 500, [&] { (void)app.invoke_as("main", "ping", std::string("{}")).get(); }));
  return 0;
}
