#include "core/command_table.hpp"

#include <fmt/format.h>

#include "core/embedded_contract.hpp"
#include "util/panic.hpp"

namespace ruva::core {

namespace {

util::Result<ArgType> parse_arg_type(const std::string& text) {
  static const std::pair<const char*, ArgType> types[] = {
      {"string", ArgType::String}, {"boolean", ArgType::Boolean}, {"number", ArgType::Number},
      {"integer", ArgType::Integer}, {"object", ArgType::Object},   {"array", ArgType::Array},
      {"any", ArgType::Any},
  };
  for (auto& [name, type] : types)
    if (text == name) return type;
  return util::fail("unknown argument type " + text);
}

const char* type_expectation(ArgType type) {
  switch (type) {
    case ArgType::String: return "a string";
    case ArgType::Boolean: return "a boolean";
    case ArgType::Number: return "a number";
    case ArgType::Integer: return "an integer";
    case ArgType::Object: return "a map";
    case ArgType::Array: return "a sequence";
    case ArgType::Any: return "any value";
  }
  return "any value";
}

bool has_type(const util::Json& value, ArgType type) {
  switch (type) {
    case ArgType::String: return value.is_string();
    case ArgType::Boolean: return value.is_boolean();
    case ArgType::Number: return value.is_number();
    case ArgType::Integer: return value.is_number_integer();
    case ArgType::Object: return value.is_object();
    case ArgType::Array: return value.is_array();
    case ArgType::Any: return true;
  }
  return false;
}

// The reader's own description of a mismatch, naming what it found.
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

std::string arg_error(const std::string& command, const std::string& key, const std::string& reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

}  // namespace

util::Result<std::vector<util::Json>> read_command_args(const CommandSpec& spec, const fw::InvokeBody& body) {
  std::vector<util::Json> args;
  if (spec.args.empty()) return args;
  const auto* text = std::get_if<std::string>(&body);
  if (!text) {
    const auto& key = spec.args.front().key;
    return util::fail(arg_error(
        spec.name, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", spec.name, key)));
  }
  auto payload = util::parse_json(*text, util::DuplicateKeys::Allow);
  if (!payload) return util::fail(arg_error(spec.name, spec.args.front().key, payload.error()));
  for (const auto& arg : spec.args) {
    const util::Json* value = nullptr;
    if (payload->is_object()) {
      auto it = payload->find(arg.key);
      if (it != payload->end()) value = &*it;
    }
    if (!value || (value->is_null() && arg.optional)) {
      if (!arg.optional)
        return util::fail(
            arg_error(spec.name, arg.key, fmt::format("command {} missing required key {}", spec.name, arg.key)));
      args.emplace_back(nullptr);
      continue;
    }
    if (!has_type(*value, arg.type))
      return util::fail(arg_error(spec.name, arg.key,
                                  fmt::format("invalid type: {}, expected {}", describe(*value),
                                              type_expectation(arg.type))));
    args.push_back(*value);
  }
  return args;
}

util::Result<std::shared_ptr<CommandTable>> CommandTable::parse(std::string_view contract_json) {
  auto contract = RUVA_TRY(util::parse_json(contract_json));
  auto table = std::make_shared<CommandTable>();
  try {
    table->gates_ = RUVA_TRY(GateRules::parse(contract.at("gates")));
    for (const auto& c : contract.at("commands")) {
      CommandSpec spec;
      spec.name = c.at("name");
      spec.gate = RUVA_TRY(parse_window_gate_class(c.at("gate").get<std::string>()));
      spec.async = c.at("kind") == "async";
      spec.area = c.value("area", "");
      for (const auto& a : c.at("args"))
        spec.args.push_back(ArgSpec{a.at("key"), RUVA_TRY(parse_arg_type(a.at("type"))), a.value("optional", false)});
      if (c.contains("neutralResult")) spec.neutral_result = c["neutralResult"];
      spec.raw_body = c.value("body", "json") == "raw";
      spec.raw_result = c.value("result", "json") == "raw";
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

const CommandSpec* CommandTable::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &specs_[it->second];
}

void CommandTable::define(std::string_view name, CommandBody body) {
  if (!find(name)) util::panic(fmt::format("command {} is not in the command table", name));
  if (!bodies_.emplace(std::string(name), std::move(body)).second)
    util::panic(fmt::format("command {} was given two bodies", name));
}

bool CommandTable::has_body(std::string_view name) const { return bodies_.find(name) != bodies_.end(); }

bool CommandTable::handle(fw::App& app, fw::Invocation& call) const {
  const CommandSpec* spec = find(call.command);
  if (!spec) return false;
  if (!spec->async) {
    run(app, *spec, call);
    return true;
  }
  // Arguments, gate and body all run inside the detached task; bodies may block, so the task
  // runs on the blocking pool.
  app.runtime().spawn_blocking([self = shared_from_this(), &app, spec, call = std::move(call)]() mutable {
    self->run(app, *spec, call);
  });
  return true;
}

void CommandTable::run(fw::App& app, const CommandSpec& spec, fw::Invocation& call) const {
  std::vector<util::Json> args;
  if (!spec.raw_body) {
    auto read = read_command_args(spec, call.body);
    if (!read) return call.responder.reject(read.error());
    args = std::move(*read);
  }
  if (auto gate = gates_.check(call.label, spec.gate); !gate) {
    if (spec.neutral_result) return call.responder.resolve_json(util::to_json_text(*spec.neutral_result));
    return call.responder.reject(gate.error());
  }
  auto body = bodies_.find(spec.name);
  if (body == bodies_.end())
    return call.responder.reject(fmt::format("The command {} is not available in this build yet.", spec.name));

  CommandCall command{app, call.label, std::move(args), std::get_if<fw::RawPayload>(&call.body)};
  auto result = body->second(command);
  if (!result) return call.responder.reject(result.error());
  if (auto* raw = std::get_if<fw::RawPayload>(&*result)) return call.responder.resolve_raw(std::move(*raw));
  call.responder.resolve_json(util::to_json_text(std::get<util::Json>(*result)));
}

}  // namespace ruva::core
