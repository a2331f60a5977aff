// A conversation in the real program (run under xvfb-run): settings with onboarding done and a
// "custom" provider on a loopback stub, a blank chat window from the window opener, a question
// typed with real X key events (xdotool), the streamed answer, the session in "ruva-di.db", and
// a screenshot of the window. The event loop owns the main thread; the test runs on a second one
// and waits with bounded waits.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "app/generated_context.hpp"
#include "app/run.hpp"
#include "app/window_opener.hpp"
#include "fw/gtk/embedded_pages.hpp"
#include "fw/gtk/gtk_backend.hpp"
#include "sessions/session_db.hpp"
#include "util/json.hpp"
#include "win32/sim/simwin.hpp"

#include "e2e/snapshot.hpp"

using namespace ruva;
using namespace std::chrono_literals;

namespace {

const std::filesystem::path kSourceDir = RUVA_SOURCE_DIR;
constexpr const char* kQuestion = "Was ist zwei plus zwei?";
constexpr const char* kAnswer = "Zwei plus zwei ist vier.";

struct Program {
  fw::App* app = nullptr;
  fw::gtk::GtkBackend* backend = nullptr;
  std::filesystem::path data_dir;
  int stub_port = 0;
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<std::promise<void>>> loaded, mapped;

  std::shared_future<void> moment(std::map<std::string, std::shared_ptr<std::promise<void>>>& promises,
                                  const std::string& label) {
    std::lock_guard g(mutex);
    auto& p = promises[label];
    if (!p) p = std::make_shared<std::promise<void>>();
    return p->get_future().share();
  }
  void mark(std::map<std::string, std::shared_ptr<std::promise<void>>>& promises, const std::string& label) {
    std::lock_guard g(mutex);
    auto& p = promises[label];
    if (!p) p = std::make_shared<std::promise<void>>();
    try {
      p->set_value();
    } catch (const std::future_error&) {  // a reload
    }
  }
  std::shared_future<void> loaded_future, mapped_future;

  util::Result<std::string> js(const std::string& label, const std::string& body) {
    return testing_support::run_page_script(*app, *backend, label, body);
  }
};

Program program;

// The provider's stand-in: an OpenAI-style chat stream in several events.
void serve_stub(httplib::Server& server) {
  server.Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("text/event-stream", [](std::size_t, httplib::DataSink& sink) {
      auto event = [&](const std::string& delta, const char* finish) {
        auto chunk = util::Json{{"id", "chatcmpl-e2e"},
                                {"object", "chat.completion.chunk"},
                                {"model", "e2e-model"},
                                {"choices", util::Json::array({util::Json{{"index", 0},
                                                                          {"delta", util::Json{{"content", delta}}},
                                                                          {"finish_reason", finish ? util::Json(finish) : util::Json()}}})}};
        std::string line = "data: " + chunk.dump() + "\n\n";
        sink.write(line.data(), line.size());
      };
      for (const char* piece : {"Zwei ", "plus zwei ", "ist vier."}) event(piece, nullptr);
      event("", "stop");
      std::string done = "data: [DONE]\n\n";
      sink.write(done.data(), done.size());
      sink.done();
      return true;
    });
  });
}

void write_settings(const std::filesystem::path& data_dir, int port) {
  std::filesystem::create_directories(data_dir);
  auto provider = util::Json{{"id", "stub"},          {"preset", "custom"},   {"name", "Loopback"},
                             {"baseUrl", "http://127.0.0.1:" + std::to_string(port) + "/v1"},
                             {"enabled", true},       {"keyPresent", false},  {"cachedModels", util::Json::array({"e2e-model"})}};
  auto settings = util::Json{
      {"version", 7},
      {"revision", 1},
      {"onboardingCompleted", true},
      {"readyNoticeShown", true},
      {"modelSource", "byok"},
      {"providers", util::Json::array({provider})},
      {"modelSlots", util::Json{{"quick", util::Json{{"id", "quick"}, {"provider", "stub"}, {"model", "e2e-model"}, {"reasoningEffort", "low"}}},
                                {"deep", util::Json{{"id", "deep"}, {"provider", "stub"}, {"model", ""}, {"reasoningEffort", "low"}}}}},
      {"webSearch", util::Json{{"source", "off"}, {"enabled", false}}},
  };
  std::ofstream(data_dir / "settings.json") << util::Json{{"settings", settings}}.dump();
}

// Messages of the stored sessions as "role:content", in order.
std::vector<std::string> stored_messages(const std::filesystem::path& db) {
  std::vector<std::string> out;
  sqlite3* conn = nullptr;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(conn);
    return out;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn, "SELECT role, content FROM messages ORDER BY session_id, sequence", -1, &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      out.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) + ":" +
                    reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(conn);
  return out;
}

int xdotool(const std::string& args) { return std::system(("xdotool " + args).c_str()); }

std::string first_line_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    if (fgets(buffer, sizeof buffer, pipe)) out = buffer;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(ChatWindowEndToEnd, AQuestionTypedOnTheKeyboardIsAnsweredAndStored) {
  ASSERT_EQ(program.moment(program.loaded, "main").wait_for(30s), std::future_status::ready);
  auto label = app::open_chat_window(*program.app);
  ASSERT_EQ(label, "chat-1");
  ASSERT_EQ(program.moment(program.loaded, label).wait_for(30s), std::future_status::ready);
  // The page shows its blank window itself once its settings are loaded.
  ASSERT_EQ(program.moment(program.mapped, label).wait_for(30s), std::future_status::ready);

  auto ready = program.js(label, R"(
    for (let i = 0; i < 600 && !document.querySelector('textarea.composer-input'); i += 1)
      await new Promise((r) => requestAnimationFrame(r));
    return document.querySelector('[data-view="chat"] h1')?.textContent ?? null;
  )");
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_EQ(*ready, R"("What can I help with?")");

  auto window = first_line_of("xdotool search --onlyvisible --pid " + std::to_string(getpid()) + " 2>/dev/null");
  ASSERT_FALSE(window.empty()) << "no visible window of this program";
  ASSERT_EQ(xdotool("windowfocus " + window), 0);
  ASSERT_EQ(xdotool(std::string("type --delay 25 '") + kQuestion + "'"), 0);
  auto typed = program.js(label, std::string("const question = '") + kQuestion + "';" + R"(
    const input = document.querySelector('textarea.composer-input');
    for (let i = 0; i < 600 && input.value !== question; i += 1) await new Promise((r) => requestAnimationFrame(r));
    return input.value;
  )");
  ASSERT_TRUE(typed) << typed.error();
  EXPECT_EQ(*typed, std::string("\"") + kQuestion + "\"");
  ASSERT_EQ(xdotool("key Return"), 0);

  const std::string wait_for_answer = std::string("const answer = '") + kAnswer + "';" + R"(
    const done = () => document.querySelector('.message.assistant:not([data-live])')?.textContent.includes(answer);
    for (let i = 0; i < 1200 && !done(); i += 1) await new Promise((r) => requestAnimationFrame(r));
    return [...document.querySelectorAll('.message')].map((m) =>
      m.getAttribute('data-role') + ':' + m.querySelector('.user-bubble, .answer-content')?.textContent.trim());
  )";
  auto answered = program.js(label, wait_for_answer);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(*answered, std::string(R"(["user:)") + kQuestion + R"(","assistant:)" + kAnswer + R"("])");

  // The turn is written after the answer; each check waits one frame of the page.
  auto db = program.data_dir / sessions::kSessionDbFile;
  std::vector<std::string> stored;
  for (int i = 0; i < 600; i += 1) {
    stored = stored_messages(db);
    if (stored.size() >= 2) break;
    ASSERT_TRUE(program.js(label, "await new Promise((r) => requestAnimationFrame(r)); return 1;"));
  }
  EXPECT_EQ(stored, (std::vector<std::string>{std::string("user:") + kQuestion, std::string("assistant:") + kAnswer}));

  testing_support::save_snapshot(*program.app, *program.backend, label,
                                 kSourceDir / "test-artifacts" / "gtk-chat-conversation.png");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  char home[] = "/tmp/ruva-e2e-chat-XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("XDG_CONFIG_HOME", home, 1);
  setenv("XDG_DATA_HOME", home, 1);

  httplib::Server stub;
  serve_stub(stub);
  program.stub_port = stub.bind_to_any_port("127.0.0.1");
  std::thread stub_thread([&] { stub.listen_after_bind(); });

  static win32::sim::SimWin desktop;
  win32::install_api(&desktop);
  auto backend = fw::gtk::GtkBackend::create(fw::gtk::GtkOptions{
      .assets = fw::gtk::embedded_page,
      .exit_on_termination_signals = false,
      .on_page_loaded = [](const std::string& label) { program.mark(program.loaded, label); },
      .on_window_mapped = [](const std::string& label) { program.mark(program.mapped, label); },
  });
  if (!backend) {
    std::fprintf(stderr, "%s\n", backend.error().c_str());
    return 1;
  }
  program.backend = backend->get();
  fw::Builder builder(std::move(*backend));
  builder.launch_args({"tests_e2e_chat", "--hidden"});
  app::assemble(builder);
  auto context = app::evaluate_generated_context(app::generated_context);
  // The settings stand in the data folder before the program reads them.
  program.data_dir = std::filesystem::path(home) / context.identifier;
  write_settings(program.data_dir, program.stub_port);
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  program.app = app->get();
  int failed = 0;
  std::thread tests;
  (*app)->run_return([&](fw::App& a, const fw::RunEvent& e) {
    if (e.kind != fw::RunEventKind::Ready) return;
    tests = std::thread([&] {
      failed = RUN_ALL_TESTS();
      a.exit(0);
    });
  });
  tests.join();
  stub.stop();
  stub_thread.join();
  std::fflush(nullptr);
  std::filesystem::remove_all(home);
  std::_Exit(failed);  // the web processes end with us
}
