#pragma once
// Framework commands called as a page calls them, with a bounded wait for the answer.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "fw/config/config.hpp"
#include "fw/core/app.hpp"
#include "util/json.hpp"
#include "support/source_dir.hpp"

namespace testing_support {

// JSON text, "raw:" and the bytes, or "rejected: " and the text.
inline std::string reply_text(const ruva::fw::InvokeReply& reply) {
  if (auto* json = std::get_if<std::string>(&reply)) return *json;
  if (auto* raw = std::get_if<ruva::fw::RawPayload>(&reply))
    return "raw:" + std::string(raw->bytes.begin(), raw->bytes.end());
  return "rejected: " + std::get<ruva::fw::Rejection>(reply).text;
}

inline std::string await_reply(std::future<ruva::fw::InvokeReply>& reply) {
  if (reply.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer within 30 s";
    return "no answer";
  }
  return reply_text(reply.get());
}

inline std::future<ruva::fw::InvokeReply> invoke(ruva::fw::App& app, const std::string& label,
                                                 const std::string& command, const ruva::util::Json& args) {
  return app.invoke_as(label, command, ruva::util::to_json_text(args));
}

inline std::string call(ruva::fw::App& app, const std::string& label, const std::string& command,
                        const ruva::util::Json& args) {
  auto reply = invoke(app, label, command, args);
  return await_reply(reply);
}

// The shipped configuration: its permission table and fetch scope.
inline ruva::fw::Context shipped_context() {
  std::ifstream in(source_dir() + "/config/app.json");
  std::stringstream text;
  text << in.rdbuf();
  return *ruva::fw::parse_app_config(text.str());
}

}  // namespace testing_support
