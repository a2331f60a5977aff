// What pages send to the session commands: the command arguments as the table reads them, and
// the request objects inside them, which are re-encoded for storage.
#include <memory>
#include <string>

#include "core/command_table.hpp"
#include "fuzz_target.hpp"
#include "sessions/wire_types.hpp"
#include "util/json.hpp"

using namespace ruva;
using namespace ruva::sessions;

namespace {

// The request as read, encoded, read again and encoded again gives the same text.
template <class Read>
void round_trip(const util::Json& value, Read read) {
  auto first = read(value);
  if (!first) {
    FUZZ_CHECK(!first.error().empty());
    return;
  }
  auto printed = util::to_json_text(to_json(*first));
  auto reparsed = util::parse_json(printed);
  FUZZ_CHECK(reparsed.has_value());
  auto second = read(*reparsed);
  FUZZ_CHECK(second.has_value());
  FUZZ_CHECK(util::to_json_text(to_json(*second)) == printed);
}

void command_args(std::uint8_t selector, std::string_view text) {
  static const auto table = core::CommandTable::from_contract();
  const auto& commands = table->commands();
  const auto& spec = commands[selector % commands.size()];
  if (spec.raw_body) return;
  auto args = core::read_command_args(spec, fw::InvokeBody(std::string(text)));
  if (!args) {
    FUZZ_CHECK(args.error().starts_with("invalid args `"));
    return;
  }
  // One value per declared argument, each of its declared type, or null for an absent optional.
  FUZZ_CHECK(args->size() == spec.args.size());
  for (std::size_t i = 0; i < args->size(); ++i) {
    const auto& value = (*args)[i];
    const auto& arg = spec.args[i];
    if (value.is_null() && arg.optional) continue;
    if (arg.type == core::ArgType::Choice) {
      FUZZ_CHECK(value.is_string());
      FUZZ_CHECK(std::find(arg.choices.begin(), arg.choices.end(), value.get<std::string>()) != arg.choices.end());
      continue;
    }
    FUZZ_CHECK(!core::argument_mismatch(value, arg.type));
    if (arg.type == core::ArgType::Array && arg.items && *arg.items != core::ArgType::Choice)
      for (const auto& item : value) FUZZ_CHECK(!core::argument_mismatch(item, *arg.items));
  }
}

}  // namespace

FUZZ_TARGET {
  if (size < 2) return 0;
  auto text = fuzz::text(data + 2, size - 2);
  if (data[0] % 5 == 4) {
    command_args(data[1], text);
    return 0;
  }
  auto value = util::parse_json(text, util::DuplicateKeys::Allow);
  if (!value) return 0;
  switch (data[0] % 5) {
    case 0: {
      auto order = read_claim_order(*value);
      if (order) FUZZ_CHECK(value->at("page") == order->page && value->at("seq") == order->seq);
      break;
    }
    case 1: {
      auto request = read_store_attachment(*value);
      if (request) FUZZ_CHECK(value->at("base64") == request->base64 && value->at("name") == request->name);
      break;
    }
    case 2:
      round_trip(*value, read_persist_turn);
      break;
    case 3:
      round_trip(*value, read_session_view);
      break;
  }
  return 0;
}
