// A conversation in the real program (run on an X server of its own): settings with onboarding done and a
// "custom" provider on a loopback stub, a blank chat window from the window opener, a question
// typed with real X key events (xdotool), the streamed answer, the session in "ruva-di.db", and
// a screenshot of the window; then the web process is killed and the window comes back with the
// conversation, which the next question continues. The event loop owns the main thread; the
// tests run on a second one, in order, and wait with bounded waits.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/generated_context.hpp"
#include "app/run.hpp"
#include "app/window_opener.hpp"
#include "fw/gtk/embedded_pages.hpp"
#include "fw/gtk/gtk_backend.hpp"
#include "sessions/session_db.hpp"
#include "support/loopback_settings.hpp"
#include "util/json.hpp"
#include "win32/sim/simwin.hpp"

#include "e2e/snapshot.hpp"
#include "support/source_dir.hpp"

using namespace ruva;
using namespace std::chrono_literals;

namespace {

const std::filesystem::path kSourceDir = testing_support::source_dir();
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

  // How often each page finished loading; a reload counts again.
  std::map<std::string, int> loads;
  std::condition_variable load_seen;
  void count_load(const std::string& label) {
    {
      std::lock_guard g(mutex);
      ++loads[label];
    }
    load_seen.notify_all();
  }
  bool wait_for_loads(const std::string& label, int count) {
    std::unique_lock lock(mutex);
    return load_seen.wait_for(lock, 30s, [&] { return loads[label] >= count; });
  }
  int loads_of(const std::string& label) {
    std::lock_guard g(mutex);
    return loads[label];
  }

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
  test::write_loopback_settings(data_dir, port, "stub", "e2e-model");
}

// Messages of the stored sessions as "role:content" (with the session number, counted from 1 in
// the order the sessions were made, when `numbered`), in order.
std::vector<std::string> stored_messages(const std::filesystem::path& db, bool numbered = false) {
  std::vector<std::string> out;
  sqlite3* conn = nullptr;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(conn);
    return out;
  }
  const char* query = numbered ? "SELECT (SELECT COUNT(*) FROM sessions t WHERE t.doc_id <= s.doc_id) || ':' || m.role, "
                                 "m.content FROM messages m JOIN sessions s ON s.id = m.session_id "
                                 "ORDER BY s.doc_id, m.sequence"
                               : "SELECT role, content FROM messages ORDER BY session_id, sequence";
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn, query, -1, &stmt, nullptr) == SQLITE_OK) {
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

// The web processes of this program (every page shares one).
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string line;
    if (!std::getline(std::ifstream(entry.path() / "stat"), line)) continue;
    // "pid (name) state parent ...": the name may hold blanks and parentheses.
    auto open = line.find(" ("), close = line.rfind(") ");
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    long parent = 0;
    if (!(rest >> state >> parent) || parent != getpid()) continue;
    if (line.substr(open + 2, close - open - 2) == "WebKitWebProces") found.push_back(std::stoi(line.substr(0, open)));
  }
  return found;
}

// Continues the conversation of the test above in the same window.
TEST(ChatWindowEndToEnd, AWindowWhoseWebProcessEndedComesBackWithItsConversationAndGoesOnWithIt) {
  const std::string label = "chat-1";
  ASSERT_TRUE(program.app->window(label));
  // Until now no page had to start again (drawing without GPU compositing ends no web process).
  ASSERT_EQ(program.loads_of("main"), 1);
  ASSERT_EQ(program.loads_of(label), 1);

  auto processes = web_processes();
  ASSERT_EQ(processes.size(), 1u);
  ASSERT_EQ(kill(processes[0], SIGKILL), 0);
  ASSERT_TRUE(program.wait_for_loads(label, 2)) << "the page was not loaded again";

  auto restored = program.js(label, R"(
    const notice = () => document.querySelector('[data-notice="chat-restored"] .notice-text')?.textContent.trim();
    for (let i = 0; i < 600 && !(document.querySelectorAll('.message').length === 2 && notice()); i += 1)
      await new Promise((r) => requestAnimationFrame(r));
    return [notice() ?? null, ...[...document.querySelectorAll('.message')].map((m) =>
      m.getAttribute('data-role') + ':' + m.querySelector('.user-bubble, .answer-content')?.textContent.trim())];
  )");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, std::string(R"(["The window was reloaded and the chat restored.","user:)") + kQuestion +
                           R"(","assistant:)" + kAnswer + R"("])");
  // It stays where it was, shown.
  EXPECT_TRUE(program.app->window(label)->visible);

  const std::string follow_up = "Und drei plus drei?";
  auto window = first_line_of("xdotool search --onlyvisible --pid " + std::to_string(getpid()) + " 2>/dev/null");
  ASSERT_FALSE(window.empty());
  ASSERT_EQ(xdotool("windowfocus " + window), 0);
  auto focused = program.js(label, R"(
    const input = document.querySelector('textarea.composer-input');
    input.focus();
    return document.activeElement === input;
  )");
  ASSERT_TRUE(focused && *focused == "true");
  ASSERT_EQ(xdotool("type --delay 25 '" + follow_up + "'"), 0);
  ASSERT_EQ(xdotool("key Return"), 0);

  // The question goes into the restored chat, after its first turn.
  auto db = program.data_dir / sessions::kSessionDbFile;
  std::vector<std::string> stored;
  for (int i = 0; i < 600; i += 1) {
    stored = stored_messages(db, true);
    if (stored.size() >= 4) break;
    ASSERT_TRUE(program.js(label, "await new Promise((r) => requestAnimationFrame(r)); return 1;"));
  }
  EXPECT_EQ(stored, (std::vector<std::string>{std::string("1:user:") + kQuestion, std::string("1:assistant:") + kAnswer,
                                              "1:user:" + follow_up, std::string("1:assistant:") + kAnswer}));
  testing_support::save_snapshot(*program.app, *program.backend, label,
                                 kSourceDir / "test-artifacts" / "gtk-chat-restored.png");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  char home[] = "/tmp/ruva-e2e-chat-XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("XDG_CONFIG_HOME", home, 1);
  setenv("XDG_DATA_HOME", home, 1);
  // A runtime folder of its own: beside another running copy of the program it would otherwise
  // hand over to that one as a second start and end without running a test.
  setenv("XDG_RUNTIME_DIR", home, 1);

  httplib::Server stub;
  serve_stub(stub);
  program.stub_port = stub.bind_to_any_port("127.0.0.1");
  std::thread stub_thread([&] { stub.listen_after_bind(); });

  static win32::sim::SimWin desktop;
  win32::install_api(&desktop);
  auto backend = fw::gtk::GtkBackend::create(fw::gtk::GtkOptions{
      .assets = fw::gtk::embedded_page,
      .exit_on_termination_signals = false,
      .on_page_loaded =
          [](const std::string& label) {
            program.mark(program.loaded, label);
            program.count_load(label);
          },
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
