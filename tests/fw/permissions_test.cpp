#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fw/config.hpp"

using namespace ruva;

namespace {

fw::Context shipped_context() {
  std::ifstream in(RUVA_SOURCE_DIR "/config/app.json");
  std::stringstream text;
  text << in.rdbuf();
  auto ctx = fw::parse_app_config(text.str());
  EXPECT_TRUE(ctx) << (ctx ? "" : ctx.error());
  return ctx ? *ctx : fw::Context{};
}

TEST(PermissionTable, ShippedConfigurationGrantsPerWindowKind) {
  auto table = shipped_context().permissions;
  struct Case {
    const char* label;
    const char* command;
    bool allowed;
  } cases[] = {
      {"overlay-1", "plugin:store|get", false},
      {"overlay-1", "plugin:http|fetch", false},
      {"overlay-1", "plugin:window|hide", true},
      {"overlay-1", "plugin:window|set_position", false},
      {"chat-3", "plugin:webview|create_webview_window", false},
      {"main", "plugin:webview|create_webview_window", true},
      {"main", "plugin:updater|check", false},
      {"chat-3", "plugin:updater|check", true},
      {"chat-3", "plugin:window|minimize", true},
      {"main", "plugin:window|minimize", false},
      {"overlay-2", "plugin:window|minimize", false},
      {"chat-1", "plugin:process|restart", true},
      {"chat-1", "plugin:process|exit", false},
      {"main", "plugin:window|cursor_position", true},  // granted twice, simply allowed
      {"pill", "plugin:event|listen", false},            // a label outside the three patterns
      {"mainx", "plugin:event|listen", false},
      {"chat-", "plugin:event|listen", true},
  };
  for (const auto& c : cases) EXPECT_EQ(table.permits(c.label, c.command), c.allowed) << c.label << " " << c.command;
}

TEST(PermissionTable, ShippedTotalsPerWindowKind) {
  auto table = shipped_context().permissions;
  auto count = [&](const char* label) {
    std::set<std::string> commands;
    for (const auto& g : table.grants())
      if (fw::label_matches(g.window_pattern, label)) commands.insert(g.command);
    return commands.size();
  };
  EXPECT_EQ(count("main"), 122u);
  EXPECT_EQ(count("chat-1"), 127u);
  EXPECT_EQ(count("overlay-1"), 95u);
}

TEST(FetchScope, ShippedScopeAllowsTlsAnywhereAndPlainHttpOnlyToLoopback) {
  auto scope = shipped_context().fetch_scope;
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://api.example.com/v1/chat", true},
      {"https://api.example.com:8443/v1", true},
      {"HTTPS://API.EXAMPLE.COM/", true},
      {"http://127.0.0.1:11434/api/chat", true},
      {"http://localhost:1234/v1/models", true},
      {"http://localhost/v1/models", true},
      {"http://192.168.1.5:11434/api/chat", false},
      {"http://example.com/", false},
      {"http://localhost.evil.com/", false},
      {"http://localhost:80@evil.com/", false},   // credentials hide the real host
      {"http://evil.com\\@localhost/", false},
      {"http://127.0.0.1.nip.io/", false},
      {"ftp://localhost/", false},
      {"file:///etc/passwd", false},
      {"https://", false},
      {"https://host:99999/", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope.allows(c.url), c.allowed) << c.url;
}

TEST(FetchScope, DenyPatternsWinAndExplicitDefaultPortsCountAsDefault) {
  fw::FetchScope scope({"https://*", "http://localhost:*"}, {"https://blocked.example"});
  EXPECT_FALSE(scope.allows("https://blocked.example/x"));
  EXPECT_TRUE(scope.allows("https://open.example:443/x"));
  EXPECT_FALSE(scope.allows("https://open.example:444/x"));  // "https://*" is the default port only
}

}  // namespace
