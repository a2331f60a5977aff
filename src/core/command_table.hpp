#pragma once
// The one entry point for every page's command call: exact-name lookup in the command table,
// arguments read by key before the window gate, bodies on the event loop (sync) or as detached
// runtime tasks (async), answers as JSON, raw bytes, or a rejection text (with a code where the
// page acts on the kind of refusal).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/window_gate.hpp"
#include "fw/core/app.hpp"
#include "util/json.hpp"
#include "util/passing_failure.hpp"
#include "util/result.hpp"

namespace ruva::core {

// Integer: a signed 64-bit number; U64: an unsigned one; Choice: one of the listed texts.
enum class ArgType { String, Boolean, Number, Integer, U64, Choice, Object, Array, Any };

struct ArgSpec {
  std::string key;  // camelCase
  ArgType type = ArgType::Any;
  bool optional = false;
  std::vector<std::string> choices;  // Choice: the accepted texts
  std::optional<ArgType> items;      // Array: the type of every element, when the contract fixes it
};

// One row of the command table (shared with the pages as contract/commands.json).
struct CommandSpec {
  std::string name;
  WindowGateClass gate = WindowGateClass::AppOnly;
  bool async = false;
  std::string area;
  std::vector<ArgSpec> args;
  std::optional<util::Json> neutral_result;  // answered instead of the gate's refusal
  bool raw_body = false;    // the call carries raw bytes with headers instead of JSON arguments
  bool raw_result = false;  // the answer is raw bytes
};

// What a command body gets: the caller's label and its arguments in declaration order.
struct CommandCall {
  fw::App& app;
  std::string label;
  std::vector<util::Json> args;           // one per declared argument; null when an optional one is absent
  const fw::RawPayload* raw = nullptr;    // the body of a raw-bytes call

  const util::Json& arg(std::size_t index) const { return args.at(index); }
};

using CommandOutput = std::variant<util::Json, fw::RawPayload>;
using CommandBody = std::function<util::Result<CommandOutput>(CommandCall&)>;

// A call as it came, for a command that runs the dispatcher's steps itself: commands that take
// managed state or read typed objects put those steps between the table's own (state before the
// arguments, typed reading before the gate).
struct FramedCall {
  fw::App& app;
  const CommandSpec& spec;
  const GateRules& gates;
  const std::string& label;
  const fw::InvokeBody& body;
  // The call's place in the order the table received calls (from 1), whatever order their
  // asynchronous bodies run in: what was sent before a change can be told from what came after.
  std::uint64_t sequence = 0;
};
using FramedCommand = std::function<util::Result<CommandOutput>(const FramedCall&)>;
// The code a command gives its own refusal texts for the page to act on (fw::Rejection::code);
// empty for none. Any other refusal after a failure that can pass later is "retry-later".
using RefusalCodes = std::function<std::string(std::string_view refusal)>;

// An asynchronous command whose answer is often at hand: after the arguments and the gate,
// `quick` runs in the command's own task (a runtime task worker) and answers when it can;
// otherwise `blocking` runs on the blocking pool and answers. `quick` must not block.
using QuickAnswer = std::function<std::optional<util::Result<CommandOutput>>(CommandCall&)>;
struct QuickCommand {
  QuickAnswer quick;
  CommandBody blocking;
};

class CommandTable : public std::enable_shared_from_this<CommandTable> {
 public:
  // The table compiled in from the contract file, every command without a body yet.
  static std::shared_ptr<CommandTable> from_contract();
  static util::Result<std::shared_ptr<CommandTable>> parse(std::string_view contract_json);

  const CommandSpec* find(std::string_view name) const;
  const std::vector<CommandSpec>& commands() const { return specs_; }
  const GateRules& gates() const { return gates_; }

  // Gives a command its body. A name outside the table, or a second body, stops the program.
  void define(std::string_view name, CommandBody body);
  // Gives a command a frame of its own: it reads its arguments (read_command_args) and checks the
  // gate itself; the table only answers what it returns.
  void define_framed(std::string_view name, FramedCommand command, RefusalCodes codes = {});
  // Gives an asynchronous command a quick answer and a blocking body for when it has none.
  void define_quick(std::string_view name, QuickAnswer quick, CommandBody blocking);
  bool has_body(std::string_view name) const;

  // The framework's invoke handler: false for a name outside the table.
  bool handle(fw::App& app, fw::Invocation& call) const;

 private:
  void run(fw::App& app, const CommandSpec& spec, fw::Invocation& call, std::uint64_t sequence) const;
  std::optional<std::vector<util::Json>> admit(const CommandSpec& spec, fw::Invocation& call) const;
  void start_quick(fw::App& app, const CommandSpec& spec, const QuickCommand& command, fw::Invocation& call) const;
  std::string refusal_code(const CommandSpec& spec, const util::Result<CommandOutput>& result,
                           const util::PassingFailureWatch& watch) const;

  GateRules gates_;
  std::vector<CommandSpec> specs_;
  std::map<std::string, std::size_t, std::less<>> index_;
  std::map<std::string, std::variant<CommandBody, FramedCommand, QuickCommand>, std::less<>> bodies_;
  std::map<std::string, RefusalCodes, std::less<>> codes_;
  mutable std::atomic<std::uint64_t> received_{0};
};

// Reads the declared arguments from a JSON-text payload; the first failure is the call's error.
util::Result<std::vector<util::Json>> read_command_args(const CommandSpec& spec, const fw::InvokeBody& body);

// The reader's texts, for bodies that read the members of an object argument the same way:
// the argument error around a reason, and the reason a value does not read as `type`.
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);
std::optional<std::string> argument_mismatch(const util::Json& value, ArgType type);

}  // namespace ruva::core
