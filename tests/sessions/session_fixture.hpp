/*
 * Lets a test send session commands as a chat window would, then check both the answer and the
 * stored rows. The free functions build request JSON with fixed defaults; SessionWorld passes it
 * through the application to the command table and flattens the reply to a string. rows() and
 * exec() reach the same database through the application's store, beside the commands.
 */
#pragma once
// A running program with the session commands, an open database and two chat windows.
#include <gtest/gtest.h>

#include <string>

#include "core/app_state.hpp"
#include "fw/fake_app.hpp"
#include "sessions/commands.hpp"
#include "sessions/session_db.hpp"
#include "system/temp_folder.hpp"
#include "util/json.hpp"
#include "win32/sim/simwin.hpp"

namespace testing_support {

// Makes any reply comparable with one string: code "x" and text "y" become "rejected (x): y", and
// without a code "rejected: y". A JSON answer is returned unchanged.
inline std::string answer_of(const ruva::fw::InvokeReply& reply) {
  if (auto* text = std::get_if<ruva::fw::Rejection>(&reply))
    return (text->code.empty() ? "rejected: " : "rejected (" + text->code + "): ") + text->text;
  if (auto* json = std::get_if<std::string>(&reply)) return *json;
  return "<raw>";
}

// Content and time derive from the id, so "a" gives "text of a" and "c-a". The members ending in
// Json are strings that hold encoded JSON, while attachments is a real array.
inline ruva::util::Json message(const std::string& id, ruva::util::Json attachments = ruva::util::Json::array()) {
  return ruva::util::Json{{"id", id},
                          {"role", "user"},
                          {"content", "text of " + id},
                          {"contextJson", "[]"},
                          {"sourcesJson", "[]"},
                          {"activityJson", "[]"},
                          {"createdAt", "c-" + id},
                          {"attachments", std::move(attachments)}};
}
inline ruva::util::Json ref(const std::string& sha, const std::string& name) {
  return ruva::util::Json{{"sha256", sha}, {"name", name}, {"mime", "image/png"}, {"size", 7}};
}

// visiblePath is "a", "b" whatever messages are passed; a test with other ids must overwrite it.
inline ruva::util::Json turn(const std::string& session, ruva::util::Json messages = ruva::util::Json::array()) {
  return ruva::util::Json{{"sessionId", session},
                          {"title", "t1"},
                          {"titleKind", "provisional"},
                          {"startedAt", "s1"},
                          {"updatedAt", "u1"},
                          {"slot", "fast"},
                          {"model", "m1"},
                          {"newMessages", std::move(messages)},
                          {"visiblePath", ruva::util::Json::array({"a", "b"})},
                          {"branches", ruva::util::Json::array()}};
}
inline ruva::util::Json turn_args(ruva::util::Json request) {
  return ruva::util::Json{{"request", std::move(request)}};
}

// `running` is declared last and so destroyed first, while the folder, the state and the simulated
// system still exist.
class SessionWorld : public testing::Test {
 protected:
  ruva::win32::sim::SimWin os;
  ruva::win32::ScopedApi use_os{os};
  TempFolder folder;
  std::shared_ptr<ruva::core::AppState> state = std::make_shared<ruva::core::AppState>();
  std::shared_ptr<ruva::core::CommandTable> commands = [] {
    auto table = ruva::core::CommandTable::from_contract();
    ruva::sessions::register_session_commands(*table);
    return table;
  }();
  // Empty until SetUp, because the application may start only after the known folder is set.
  std::optional<RunningApp> running;

  void SetUp() override {
    os.set_known_folder(ruva::win32::KnownFolder::RoamingAppData, (folder / "roaming").string());
    running.emplace([this](ruva::fw::Builder& builder) {
      // The handler holds its own share of the table, so the table lives as long as the handler
      // does.
      builder.invoke_handler([commands = commands](ruva::fw::App& app, ruva::fw::Invocation& call) {
        return commands->handle(app, call);
      });
    });
    // State and database are in place before the windows exist, so no window can call a command
    // too early.
    app().manage(state);
    auto opened = ruva::sessions::open_session_db(app());
    ASSERT_TRUE(opened) << opened.error();
    for (const char* label : {"chat-1", "chat-2"}) {
      ruva::fw::WindowConfig config;
      config.label = label;
      config.url = "index.html";
      ASSERT_TRUE(app().create_window(config));
    }
  }

  ruva::fw::App& app() { return running->app(); }
  // Takes the arguments as raw text, so a test can also send JSON that is malformed.
  std::string call(const std::string& label, const std::string& command, const std::string& args) {
    return answer_of(running->call(label, command, args));
  }
  std::string call(const std::string& label, const std::string& command, const ruva::util::Json& args) {
    return call(label, command, ruva::util::to_json_text(args));
  }
  // The one column of each row of `sql` as text, joined by ";" (NULL as "~").
  std::string rows(const std::string& sql) {
    // Held until the function returns, so do not call a command while holding a database handle of
    // your own.
    auto db = ruva::sessions::lock_session_db(*app().state<ruva::sessions::SessionStore>()).value();
    auto statement = db->prepare(sql).value();
    std::string out;
    while (statement.step().value()) {
      if (!out.empty()) out += ";";
      // Accepts text or NULL; an integer column needs a CAST in the query.
      out += statement.optional_text(0).value().value_or("~");
    }
    return out;
  }
  void exec(const std::string& sql) {
    auto db = ruva::sessions::lock_session_db(*app().state<ruva::sessions::SessionStore>()).value();
    auto done = db->execute_batch(sql);
    ASSERT_TRUE(done) << done.error();
  }
};

}  // namespace testing_support
