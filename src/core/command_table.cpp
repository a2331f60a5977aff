/*
 * Builds a lookup table from the JSON command contract, attaches bodies to its names and routes
 * page calls to them. Parsing fills the specs and their index, and the define functions fill the
 * bodies and refusal codes. Handling a call then reads all of these without a lock, so every
 * definition must be finished before calls arrive. Plain and quick commands pass through a shared
 * admission step, while a framed command reads its arguments and checks the gate itself. Each
 * result goes back through the call's responder as JSON, raw bytes or a rejection.
 */
#include "core/command_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "core/embedded_contract.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"

namespace ruva::core {

namespace {

// The match is exact and case-sensitive, so "String" fails where "string" succeeds; the failure
// ends the parse of the whole contract.
util::Result<ArgType> parse_arg_type(const std::string& text) {
  static const std::pair<const char*, ArgType> types[] = {
      {"string", ArgType::String}, {"boolean", ArgType::Boolean}, {"number", ArgType::Number},
      {"integer", ArgType::Integer}, {"u64", ArgType::U64},       {"choice", ArgType::Choice},
      {"object", ArgType::Object},   {"array", ArgType::Array},   {"any", ArgType::Any},
  };
  for (auto& [name, type] : types)
    if (text == name) return type;
  return util::fail("unknown argument type " + text);
}

// The reader's own description of a value, naming what it found.
std::string describe(const util::Json& value) {
  switch (value.type()) {
    case util::Json::value_t::null: return "null";
    case util::Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case util::Json::value_t::string: return fmt::format("string {}", util::to_json_text(value));
    case util::Json::value_t::number_integer:
    case util::Json::value_t::number_unsigned: return fmt::format("integer `{}`", util::to_json_text(value));
    case util::Json::value_t::number_float: return fmt::format("floating point `{}`", util::to_json_text(value));
    case util::Json::value_t::array: return "sequence";
    case util::Json::value_t::object: return "map";
    default: return "value";
  }
}

// Quotes each choice and puts the separator before all but the first: the choices a and b give
// "one of `a`, `b`".
std::string one_of(const std::vector<std::string>& choices) {
  std::string out = "one of ";
  for (std::size_t i = 0; i < choices.size(); ++i) out += (i ? ", `" : "`") + choices[i] + "`";
  return out;
}

std::string expectation(ArgType type, const std::vector<std::string>& choices) {
  switch (type) {
    case ArgType::String: return "a string";
    case ArgType::Boolean: return "a boolean";
    case ArgType::Number: return "a number";
    case ArgType::Integer: return "an integer";
    case ArgType::U64: return "u64";
    case ArgType::Choice: return one_of(choices);
    case ArgType::Object: return "a map";
    case ArgType::Array: return "a sequence";
    case ArgType::Any: return "any value";
  }
  return "any value";
}

// Nothing when `value` reads as `type`; else the reader's reason.
std::optional<std::string> mismatch(const util::Json& value, ArgType type, const std::vector<std::string>& choices) {
  // Both kinds of complaint share this text. A null where a string is due reads "invalid type:
  // null, expected a string".
  auto wrong = [&](const char* what) {
    return fmt::format("invalid {}: {}, expected {}", what, describe(value), expectation(type, choices));
  };
  auto wrong_type = [&] { return wrong("type"); };
  auto wrong_value = [&] { return wrong("value"); };
  switch (type) {
    case ArgType::String: return value.is_string() ? std::nullopt : std::optional(wrong_type());
    case ArgType::Boolean: return value.is_boolean() ? std::nullopt : std::optional(wrong_type());
    case ArgType::Number: return value.is_number() ? std::nullopt : std::optional(wrong_type());
    case ArgType::Integer:
      // An unsigned value above 9223372036854775807 is an integer but does not fit the signed
      // range, so it is reported as a wrong value. A float such as 1.0 falls through to the next
      // check and is a wrong type.
      if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX) ? std::nullopt
                                                                                    : std::optional(wrong_value());
      return value.is_number_integer() ? std::nullopt : std::optional(wrong_type());
    case ArgType::U64:
      if (value.is_number_unsigned()) return std::nullopt;
      // A negative integer has the right kind but the wrong range: -1 gives "invalid value:
      // integer `-1`, expected u64". Text or a float is a wrong type instead.
      return value.is_number_integer() ? std::optional(wrong_value()) : std::optional(wrong_type());
    case ArgType::Choice: {
      if (!value.is_string()) return wrong_type();
      const auto& text = value.get_ref<const std::string&>();
      if (std::find(choices.begin(), choices.end(), text) != choices.end()) return std::nullopt;
      return fmt::format("unknown variant `{}`, expected {}", text, one_of(choices));
    }
    case ArgType::Object: return value.is_object() ? std::nullopt : std::optional(wrong_type());
    case ArgType::Array: return value.is_array() ? std::nullopt : std::optional(wrong_type());
    case ArgType::Any: return std::nullopt;
  }
  return std::nullopt;
}

// Checks the container first, then its elements against the declared item type, one level deep.
// The first bad element decides the reason, which describes that element but not its position; an
// empty array passes.
std::optional<std::string> arg_mismatch(const util::Json& value, const ArgSpec& arg) {
  if (auto reason = mismatch(value, arg.type, arg.choices)) return reason;
  if (arg.type == ArgType::Array && arg.items)
    for (const auto& item : value)
      if (auto reason = mismatch(item, *arg.items, arg.choices)) return reason;
  return std::nullopt;
}

std::string arg_error(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// A quick answer that panicked; the blocking part's panic has the runtime's own text.
constexpr const char* kCommandTaskPanicked = "the command's task panicked";

// Takes the result by value so that raw bytes can be moved to the responder instead of copied. The
// code matters only for a rejection and is dropped on success.
void answer(const fw::Responder& responder, util::Result<CommandOutput> result, std::string code = {}) {
  if (!result) return responder.reject(result.error(), std::move(code));
  if (auto* raw = std::get_if<fw::RawPayload>(&*result)) return responder.resolve_raw(std::move(*raw));
  responder.resolve_json(util::to_json_text(std::get<util::Json>(*result)));
}

}  // namespace

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  return arg_error(command, key, reason);
}

// No choice list goes along, so asking for ArgType::Choice refuses every string.
std::optional<std::string> argument_mismatch(const util::Json& value, ArgType type) {
  return mismatch(value, type, {});
}

util::Result<std::vector<util::Json>> read_command_args(const CommandSpec& spec, const fw::InvokeBody& body) {
  std::vector<util::Json> args;
  // A command without declared arguments never looks at its body, so even bytes or malformed text
  // are accepted here.
  if (spec.args.empty()) return args;
  const auto* text = std::get_if<std::string>(&body);
  if (!text) {
    const auto& key = spec.args.front().key;
    return util::fail(arg_error(
        spec.name, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", spec.name, key)));
  }
  auto payload = util::parse_json(*text, util::DuplicateKeys::Allow);
  // Unparsable text belongs to no particular key, so the first declared argument is named in the
  // error.
  if (!payload) return util::fail(arg_error(spec.name, spec.args.front().key, payload.error()));
  for (const auto& arg : spec.args) {
    const util::Json* value = nullptr;
    // A payload that is valid JSON but not an object counts as having no keys: the first required
    // argument is then reported missing, and optional ones become null.
    if (payload->is_object()) {
      auto it = payload->find(arg.key);
      if (it != payload->end()) value = &*it;
    }
    // Null stands for absence only when the argument is optional. A null for a required argument
    // goes on to the type check, which refuses it for every type but Any.
    if (!value || (value->is_null() && arg.optional)) {
      if (!arg.optional)
        return util::fail(
            arg_error(spec.name, arg.key, fmt::format("command {} missing required key {}", spec.name, arg.key)));
      // The placeholder keeps positions aligned with the declaration, since bodies fetch arguments
      // by index. With an absent optional first argument, the second is still at index 1.
      args.emplace_back(nullptr);
      continue;
    }
    if (auto reason = arg_mismatch(*value, arg)) return util::fail(arg_error(spec.name, arg.key, *reason));
    args.push_back(*value);
  }
  return args;
}

// Missing keys and wrongly typed members make the JSON library throw; the catch below turns that
// into an ordinary failure. RUVA_TRY and the explicit checks return early, so a table is handed
// out only when every row was read.
util::Result<std::shared_ptr<CommandTable>> CommandTable::parse(std::string_view contract_json) {
  auto contract = RUVA_TRY(util::parse_json(contract_json));
  auto table = std::make_shared<CommandTable>();
  try {
    table->gates_ = RUVA_TRY(GateRules::parse(contract.at("gates")));
    for (const auto& c : contract.at("commands")) {
      CommandSpec spec;
      spec.name = c.at("name");
      spec.gate = RUVA_TRY(parse_window_gate_class(c.at("gate").get<std::string>()));
      // Any other kind text makes the command synchronous; a missing kind throws and fails the
      // parse.
      spec.async = c.at("kind") == "async";
      spec.area = c.value("area", "");
      for (const auto& a : c.at("args")) {
        auto type = RUVA_TRY(parse_arg_type(a.at("type")));
        ArgSpec arg{a.at("key"), type, a.value("optional", false)};
        if (arg.type == ArgType::Choice) {
          arg.choices = a.at("choices").get<std::vector<std::string>>();
          // With no choices, every value would be refused when the command is called, so the
          // contract is rejected up front.
          if (arg.choices.empty()) return util::fail("a choice without choices: " + spec.name);
        }
        if (a.contains("items")) arg.items = RUVA_TRY(parse_arg_type(a["items"].get<std::string>()));
        spec.args.push_back(std::move(arg));
      }
      if (c.contains("neutralResult")) spec.neutral_result = c["neutralResult"];
      spec.raw_body = c.value("body", "json") == "raw";
      spec.raw_result = c.value("result", "json") == "raw";
      // The size before the push is the position this row is about to take, so the first command
      // gets 0. Positions stay valid while the vector grows, which pointers would not.
      if (!table->index_.emplace(spec.name, table->specs_.size()).second)
        return util::fail("command listed twice: " + spec.name);
      table->specs_.push_back(std::move(spec));
    }
  } catch (const util::Json::exception& e) {
    return util::fail(std::string("malformed command contract: ") + e.what());
  }
  return table;
}

std::shared_ptr<CommandTable> CommandTable::from_contract() {
  auto table = parse(kEmbeddedCommandContract);
  if (!table) util::panic("the compiled-in command contract is malformed: " + table.error());
  return *table;
}

// The returned pointer refers into specs_ and lives as long as the table, because rows are added
// only during parsing. Calls in flight rely on this.
const CommandSpec* CommandTable::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &specs_[it->second];
}

void CommandTable::define(std::string_view name, CommandBody body) {
  if (!find(name)) util::panic(fmt::format("command {} is not in the command table", name));
  // emplace leaves an existing entry untouched and reports it, which is how a second body of any
  // kind is noticed.
  if (!bodies_.emplace(std::string(name), std::move(body)).second)
    util::panic(fmt::format("command {} was given two bodies", name));
}

void CommandTable::define_framed(std::string_view name, FramedCommand command, RefusalCodes codes) {
  if (!find(name)) util::panic(fmt::format("command {} is not in the command table", name));
  if (!bodies_.emplace(std::string(name), std::move(command)).second)
    util::panic(fmt::format("command {} was given two bodies", name));
  // An empty function is not stored, so whatever refusal_code finds in codes_ can be called.
  if (codes) codes_.emplace(std::string(name), std::move(codes));
}

// Chooses the code for a failed result. The command's own code comes first; if it has none for
// this text, a passing failure seen by the watch gives the retry code, and otherwise the code is
// empty. The watch must have been created before the body ran.
std::string CommandTable::refusal_code(const CommandSpec& spec, const util::Result<CommandOutput>& result,
                                       const util::PassingFailureWatch& watch) const {
  if (result) return {};
  if (auto own = codes_.find(spec.name); own != codes_.end())
    if (auto code = own->second(result.error()); !code.empty()) return code;
  return watch.seen() ? fw::kRefusalRetryLater : std::string();
}

void CommandTable::define_quick(std::string_view name, QuickAnswer quick, CommandBody blocking) {
  const CommandSpec* spec = find(name);
  if (!spec) util::panic(fmt::format("command {} is not in the command table", name));
  // Synchronous calls go straight to run, which expects a plain or framed body and could not
  // execute a quick one.
  if (!spec->async) util::panic(fmt::format("command {} runs on the event loop: it has no task for a quick answer", name));
  if (!bodies_.emplace(std::string(name), QuickCommand{std::move(quick), std::move(blocking)}).second)
    util::panic(fmt::format("command {} was given two bodies", name));
}

bool CommandTable::has_body(std::string_view name) const { return bodies_.find(name) != bodies_.end(); }

bool CommandTable::handle(fw::App& app, fw::Invocation& call) const {
  const CommandSpec* spec = find(call.command);
  if (!spec) return false;
  // Counted here, on the event loop, in the order the calls arrived.
  const std::uint64_t sequence = received_.fetch_add(1) + 1;
  if (!spec->async) {
    run(app, *spec, call, sequence);
    return true;
  }
  // Quick commands branch off before the general path, because their first half belongs on a
  // runtime task and not on the blocking pool.
  if (auto defined = bodies_.find(spec->name); defined != bodies_.end())
    if (const auto* quick = std::get_if<QuickCommand>(&defined->second)) {
      start_quick(app, *spec, *quick, call);
      return true;
    }
  // Arguments, gate and body all run inside the detached task; bodies may block, so the task
  // runs on the blocking pool. A body that panics still gets its call answered.
  auto responder = call.responder;
  // The job holds the table through self, which also keeps the spec pointer valid; app is held by
  // reference and must outlive the job. The responder was copied beforehand because the call
  // itself is moved into the job.
  app.runtime()
      .spawn_blocking_job<void>([self = shared_from_this(), &app, spec, sequence, call = std::move(call)]() mutable
                                -> util::Result<void> {
        self->run(app, *spec, call, sequence);
        return {};
      })
      .then([responder](const util::Result<void>& done) {
        // Reached with a failure only when the job itself failed; after a normal run the call has
        // already been answered inside run.
        if (!done) responder.reject(done.error());
      });
  return true;
}

void CommandTable::start_quick(fw::App& app, const CommandSpec& spec, const QuickCommand& command,
                               fw::Invocation& call) const {
  // The invocation is shared because the quick part, the blocking job and its continuation run at
  // different times and all need it.
  auto owned = std::make_shared<fw::Invocation>(std::move(call));
  app.runtime().spawn([self = shared_from_this(), &app, &spec, &command, owned] {
    const bool ran = util::run_catching_panics([&] {
      auto args = self->admit(spec, *owned);
      if (!args) return;
      // The raw pointer refers into the body held by owned, so the blocking job below captures
      // owned along with this record.
      auto first = std::make_shared<CommandCall>(
          CommandCall{app, owned->label, std::move(*args), std::get_if<fw::RawPayload>(&owned->body)});
      // An engaged answer is final even when it holds a failure; only an empty optional leads to
      // the blocking part. A quick failure is rejected without a code.
      if (auto answered = command.quick(*first)) return answer(owned->responder, std::move(*answered));
      // The job's result has no room for a code, so it travels beside it: the job writes this
      // string before returning and the continuation reads it afterwards. If the job panics, it
      // stays empty.
      auto code = std::make_shared<std::string>();
      app.runtime()
          .spawn_blocking_job<CommandOutput>([self, owned, first, &command, &spec, code] {
            util::PassingFailureWatch watch;
            auto done = command.blocking(*first);
            *code = self->refusal_code(spec, done, watch);
            return done;
          })
          .then([responder = owned->responder, code](util::Result<CommandOutput> done) {
            answer(responder, std::move(done), *code);
          });
    });
    // Covers panics in admission, the quick part and the scheduling. A failure of the blocking job
    // arrives through its continuation instead.
    if (!ran) owned->responder.reject(kCommandTaskPanicked);
  });
}

// The arguments, then the gate; a refusal is answered here and gives nothing.
std::optional<std::vector<util::Json>> CommandTable::admit(const CommandSpec& spec, fw::Invocation& call) const {
  std::vector<util::Json> args;
  // A raw-bytes call has no arguments to read; its list stays empty and the body reaches the bytes
  // through the call's raw pointer.
  if (!spec.raw_body) {
    auto read = read_command_args(spec, call.body);
    if (!read) {
      call.responder.reject(read.error());
      return std::nullopt;
    }
    args = std::move(*read);
  }
  // Because arguments come first, a window that the gate would refuse still gets the argument
  // error when its arguments are wrong.
  if (auto gate = gates_.check(call.label, spec.gate); !gate) {
    // The page sees a success with this fixed value and cannot tell that the gate refused; the
    // body does not run either way.
    if (spec.neutral_result) call.responder.resolve_json(util::to_json_text(*spec.neutral_result));
    else call.responder.reject(gate.error());
    return std::nullopt;
  }
  return args;
}

void CommandTable::run(fw::App& app, const CommandSpec& spec, fw::Invocation& call, std::uint64_t sequence) const {
  auto defined = bodies_.find(spec.name);
  // Framed commands leave before admission, since they do those steps themselves. The record they
  // get mostly holds references into this call, so it must not be kept after the command returns.
  if (defined != bodies_.end())
    if (auto* framed = std::get_if<FramedCommand>(&defined->second)) {
      util::PassingFailureWatch watch;
      auto done = (*framed)(FramedCall{app, spec, gates_, call.label, call.body, sequence});
      auto code = refusal_code(spec, done, watch);
      return answer(call.responder, std::move(done), std::move(code));
    }

  auto args = admit(spec, call);
  if (!args) return;
  // Tested only after admission, so bad arguments or a gate refusal are reported ahead of a
  // missing body.
  if (defined == bodies_.end())
    return call.responder.reject(fmt::format("The command {} is not available in this build yet.", spec.name));

  CommandCall command{app, call.label, std::move(*args), std::get_if<fw::RawPayload>(&call.body)};
  util::PassingFailureWatch watch;
  // The variant must hold a plain body by now: framed ones returned above, and handle sends quick
  // ones elsewhere. Any other alternative would throw here.
  auto done = std::get<CommandBody>(defined->second)(command);
  // Worked out before the result is moved into the answer, because it reads the failure text.
  auto code = refusal_code(spec, done, watch);
  answer(call.responder, std::move(done), std::move(code));
}

}  // namespace ruva::core
