/*
 * Checks the shipped config/app.json against the expectations in contract/cases/permissions.json.
 * Tests of the shipped data parse both files afresh, take the permission table or the fetch scope,
 * and run through one list of cases. The last test builds a scope of its own and reads neither
 * file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fw/config/config.hpp"
#include "util/json.hpp"
#include "support/source_dir.hpp"

using namespace ruva;

namespace {

fw::Context shipped_permissions_context() {
  std::ifstream in(testing_support::source_dir() + "/config/app.json");
  std::stringstream text;
  text << in.rdbuf();
  auto ctx = fw::parse_app_config(text.str());
  // A parse error is recorded with its text and the test goes on with an empty Context, so the
  // result is never dereferenced when it holds an error.
  EXPECT_TRUE(ctx) << (ctx ? "" : ctx.error());
  return ctx ? *ctx : fw::Context{};
}

// The case table both the back-end and the pages' fake host are checked against.
util::Json shared_cases() {
  std::ifstream in(testing_support::source_dir() + "/contract/cases/permissions.json");
  std::stringstream text;
  text << in.rdbuf();
  auto cases = util::parse_json(text.str());
  EXPECT_TRUE(cases) << (cases ? "" : cases.error());
  return cases ? *cases : util::Json::object();
}

TEST(PermissionTable, ShippedConfigurationGrantsPerWindowKind) {
  auto table = shipped_permissions_context().permissions;
  auto cases = shared_cases();
  // Without this, a missing or empty list would let the loop run zero times and the test pass.
  ASSERT_FALSE(cases["permissions"].empty());
  for (const auto& c : cases["permissions"]) {
    auto label = c["label"].get<std::string>(), command = c["command"].get<std::string>();
    EXPECT_EQ(table.permits(label, command), c["allowed"].get<bool>()) << label << " " << command;
  }
}

TEST(PermissionTable, ShippedTotalsPerWindowKind) {
  auto table = shipped_permissions_context().permissions;
  auto count = [&](const std::string& label) {
    // A set counts a command once, even when several grants match the window: two patterns that
    // both grant it to one label add 1 to the total, not 2.
    std::set<std::string> commands;
    for (const auto& g : table.grants())
      if (fw::label_matches(g.window_pattern, label)) commands.insert(g.command);
    return commands.size();
  };
  auto cases = shared_cases();
  ASSERT_FALSE(cases["totals"].empty());
  for (const auto& c : cases["totals"])
    EXPECT_EQ(count(c["label"].get<std::string>()), c["commands"].get<std::size_t>()) << c["label"];
}

TEST(FetchScope, ShippedScopeAllowsTlsAnywhereAndPlainHttpOnlyToLoopback) {
  auto scope = shipped_permissions_context().fetch_scope;
  auto cases = shared_cases();
  ASSERT_FALSE(cases["fetchScope"].empty());
  for (const auto& c : cases["fetchScope"]) {
    auto url = c["url"].get<std::string>();
    EXPECT_EQ(scope.allows(url), c["allowed"].get<bool>()) << url;
  }
}

TEST(FetchScope, DenyPatternsWinAndExplicitDefaultPortsCountAsDefault) {
  fw::FetchScope scope({"https://*", "http://localhost:*"}, {"https://blocked.example"});
  EXPECT_FALSE(scope.allows("https://blocked.example/x"));
  EXPECT_TRUE(scope.allows("https://open.example:443/x"));
  EXPECT_FALSE(scope.allows("https://open.example:444/x"));  // "https://*" is the default port only
}

}  // namespace
