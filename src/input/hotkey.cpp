/*
 * Turns the accelerator texts of one `register_hotkeys` call into live shortcuts and answers with
 * a text for each one that failed. The call's record is decoded, the capture options are stored,
 * then the three main shortcuts are registered and after them the chips. That order matters:
 * registering the main shortcuts empties the facility, and the chips are checked against the main
 * accelerators recorded by then. Ordinary accelerators go to the facility, Windows-key ones depend
 * on the keyboard hook. What is in force is kept in the application state, which may be missing.
 */
#include "input/hotkey.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "input/hotkey_events.hpp"
#include "input/keyboard_hook.hpp"
#include "util/json.hpp"

namespace ruva::input {

namespace {

// Compared as written, case included: "Ctrl+K" has a modifier, "ctrl+K" has none.
constexpr std::array<std::string_view, 8> kValidationModifiers{"Alt",   "Cmd",     "Ctrl",    "Shift",
                                                              "Super", "Control", "Command", "CmdOrCtrl"};
// The position is the chip's WindowMode value and, plus 3, its failure slot: "explain" is 2 and
// reports in slot 5. Reordering the list changes what the chips open.
constexpr std::array<std::string_view, 4> kChipIds{"improve", "summarize", "explain", "fix"};

using MainTexts = std::array<std::optional<std::string>, 3>;
using MainShortcuts = std::array<std::optional<FacilityShortcut>, 3>;

// Index 0, 1, 2 means capture, resume, blank in each three-slot array here, matching the first
// three failure keys.
MainTexts texts_of(const core::MainShortcutSet& set) { return {set.capture, set.resume, set.blank}; }
core::MainShortcutSet set_of(const MainTexts& texts) { return {texts[0], texts[1], texts[2]}; }

bool is_function_key(std::string_view token) {
  if (token.size() < 2 || token[0] != 'F') return false;
  unsigned value = 0;
  for (char c : token.substr(1)) {
    if (c < '0' || c > '9') return false;
    // The cap keeps a long run of digits from overflowing: for "F99999" the value goes 9, 99, 999,
    // 1000, 1000 and is refused as above 24.
    value = std::min(value * 10 + static_cast<unsigned>(c - '0'), 1000u);
  }
  return value >= 1 && value <= 24;
}

bool is_escape(std::string_view token) {
  auto lower = [](std::string_view t) {
    std::string out(t);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  };
  auto name = lower(token);
  return name == "escape" || name == "esc";
}

// Who may register next: the ids of the main shortcuts in force (or none without a record).
std::vector<std::uint32_t> active_main_ids(const fw::App& app) {
  // Stays empty when the state is missing, its lock fails or nothing is recorded; a text that does
  // not parse is skipped.
  std::vector<std::uint32_t> ids;
  auto state = core::app_state_get(app);
  if (!state) return ids;
  auto active = state->main_shortcut_accelerators.lock();
  if (!active || !**active) return ids;
  for (const auto& text : texts_of(***active))
    if (text)
      if (auto parsed = parse_shortcut(*text)) ids.push_back(parsed->id);
  return ids;
}

std::optional<core::MainShortcutSet> active_main_accelerators(const fw::App& app) {
  auto state = core::app_state_get(app);
  if (!state) return std::nullopt;
  auto active = state->main_shortcut_accelerators.lock();
  if (!active) return std::nullopt;
  return **active;
}

void set_registration_state(const fw::App& app, std::uint8_t code) {
  auto state = core::app_state_get(app);
  if (!state) return;
  if (auto field = state->shortcut_registration_state.lock()) **field = code;
}

// Validates and compares all three, registers the ordinary ones with the facility, configures the
// hook, then records the result. A validation or duplicate error returns before anything is
// touched, so the earlier registrations stay in place.
util::Result<ShortcutFailures> register_main_shortcuts(fw::App& app, const MainTexts& given,
                                                       const ShortcutServices& services) {
  for (const auto& text : given)
    if (text)
      if (auto error = main_accelerator_error(*text)) return util::fail(*error);

  MainShortcuts parsed;
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (!given[i]) continue;
    parsed[i] = *parse_shortcut(*given[i]);  // validation parsed it already
    // Ids are compared, not texts, so two spellings that parse to the same id count as one
    // combination. Looking only at earlier slots covers each pair once.
    for (std::size_t k = 0; k < i; ++k)
      if (parsed[k] && parsed[k]->id == parsed[i]->id)
        return util::fail("Each shortcut must use a different key combination.");
  }

  // Slots keep their index when Windows-key entries are left out, so a failure found here lands
  // under the right shortcut.
  MainShortcuts facility_set;
  MainTexts facility_texts;
  for (std::size_t i = 0; i < given.size(); ++i)
    if (given[i] && !is_windows_key_accelerator(*given[i])) {
      facility_set[i] = parsed[i];
      facility_texts[i] = given[i];
    }

  ShortcutFailures failures;
  // A failure here does not say which shortcut was refused, so the other branch tries them one at
  // a time.
  if (register_global_shortcut_handlers(app, facility_set)) {
    // Recorded before the hook is configured: if that step returns early, the record still names
    // what the facility holds.
    set_active_main_accelerators(app, set_of(facility_texts));
  } else {
    MainShortcuts alone;
    MainTexts alone_texts;
    for (std::size_t i = 0; i < facility_set.size(); ++i) {
      if (!facility_set[i]) continue;
      // Each trial empties the facility first, so every shortcut is tested alone. With capture
      // free and resume taken, the trials end with capture in `alone` and failures[1] set to
      // "occupied".
      MainShortcuts only;
      only[i] = facility_set[i];
      if (register_global_shortcut_handlers(app, only)) {
        alone[i] = facility_set[i];
        alone_texts[i] = facility_texts[i];
      } else {
        failures[i] = "occupied";
      }
    }
    (void)register_global_shortcut_handlers(app, alone);
    // The trials replaced one another, so the call above had to register the survivors together
    // again; with no survivor it only empties the facility.
    set_active_main_accelerators(app, set_of(alone_texts));
  }

  // Holds both kinds of accelerator, without those the facility refused. No chips are passed yet;
  // register_chips configures the hook again with them.
  MainTexts hand_off;
  for (std::size_t i = 0; i < given.size(); ++i)
    if (given[i] && !failures[i]) hand_off[i] = given[i];
  RUVA_TRY(configure_windows_key_shortcuts(app, set_of(hand_off), {}));

  // Only Windows-key slots are marked, since the facility's shortcuts do not need the hook.
  if (hook_unavailable())
    for (std::size_t i = 0; i < given.size(); ++i)
      if (given[i] && is_windows_key_accelerator(*given[i])) failures[i] = "unavailable";

  // The record now takes in the Windows-key accelerators too, so that chips cannot claim them.
  set_active_main_accelerators(app, set_of(hand_off));
  if (services.announce_capabilities) services.announce_capabilities(app);
  return failures;
}

// ---- register_hotkeys ----

struct ChipShortcutArg {
  std::string id;
  std::string accelerator;
};

// An absent or null field becomes an empty member; the code that uses it picks the default.
struct RegisterHotkeysArgs {
  std::optional<std::string> capture_accelerator;
  std::optional<std::string> resume_accelerator;
  std::optional<std::string> blank_accelerator;
  std::optional<std::vector<ChipShortcutArg>> chips;
  std::optional<bool> capture_screenshot;
  std::optional<std::string> screenshot_method;
  std::optional<std::string> file_selection_method;
  std::optional<std::string> shortcut_method;
  std::optional<bool> use_selected_text;
  std::optional<bool> use_explorer_files;
};

// hotkeys_args reads these by index and the array form is matched by position, so the order here
// is part of the format.
constexpr std::array<std::string_view, 10> kArgFields{
    "captureAccelerator", "resumeAccelerator", "blankAccelerator", "chips",           "captureScreenshot",
    "screenshotMethod",   "fileSelectionMethod", "shortcutMethod", "useSelectedText", "useExplorerFiles"};

// The record's members by field, from its object form (unknown keys ignored) or its array form.
util::Result<std::vector<const util::Json*>> record_fields(const util::Json& value,
                                                           std::span<const std::string_view> fields,
                                                           std::string_view record) {
  // The pointers refer into `value`, which must outlive them. Null means the key was absent.
  std::vector<const util::Json*> out(fields.size(), nullptr);
  if (value.is_object()) {
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (auto it = value.find(std::string(fields[i])); it != value.end()) out[i] = &*it;
    return out;
  }
  if (value.is_array()) {
    // In the array form the position stands for the name, so the length must match exactly: a chip
    // is ["fix", "Ctrl+J"], and a single element is refused.
    if (value.size() != fields.size())
      return util::fail(fmt::format("invalid length {}, expected {} with {} elements", value.size(), record,
                                    fields.size()));
    for (std::size_t i = 0; i < fields.size(); ++i) out[i] = &value[i];
    return out;
  }
  return util::fail(fmt::format("invalid type: expected {}", record));
}

util::Result<std::optional<std::string>> optional_text(const util::Json* value, std::string_view field) {
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) return util::fail(fmt::format("invalid type for `{}`: expected a string", field));
  return value->get<std::string>();
}

util::Result<std::optional<bool>> optional_bool(const util::Json* value, std::string_view field) {
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_boolean()) return util::fail(fmt::format("invalid type for `{}`: expected a boolean", field));
  return value->get<bool>();
}

util::Result<ChipShortcutArg> chip_arg(const util::Json& value) {
  static constexpr std::array<std::string_view, 2> kChipFields{"id", "accelerator"};
  auto fields = RUVA_TRY(record_fields(value, kChipFields, "struct ChipShortcutArg"));
  ChipShortcutArg chip;
  for (std::size_t i = 0; i < kChipFields.size(); ++i) {
    // Unlike the outer record, a chip has no optional field; a null value fails the string test
    // below.
    if (!fields[i]) return util::fail(fmt::format("missing field `{}`", kChipFields[i]));
    if (!fields[i]->is_string())
      return util::fail(fmt::format("invalid type for `{}`: expected a string", kChipFields[i]));
  }
  chip.id = fields[0]->get<std::string>();
  chip.accelerator = fields[1]->get<std::string>();
  return chip;
}

util::Result<RegisterHotkeysArgs> hotkeys_args(const util::Json& value) {
  auto f = RUVA_TRY(record_fields(value, kArgFields, "struct RegisterHotkeysArgs"));
  RegisterHotkeysArgs args;
  args.capture_accelerator = RUVA_TRY(optional_text(f[0], kArgFields[0]));
  args.resume_accelerator = RUVA_TRY(optional_text(f[1], kArgFields[1]));
  args.blank_accelerator = RUVA_TRY(optional_text(f[2], kArgFields[2]));
  if (f[3] && !f[3]->is_null()) {
    if (!f[3]->is_array()) return util::fail("invalid type for `chips`: expected a sequence");
    std::vector<ChipShortcutArg> chips;
    // One bad chip fails the whole record, so a chip list is not taken in part.
    for (const auto& element : *f[3]) chips.push_back(RUVA_TRY(chip_arg(element)));
    args.chips = std::move(chips);
  }
  args.capture_screenshot = RUVA_TRY(optional_bool(f[4], kArgFields[4]));
  args.screenshot_method = RUVA_TRY(optional_text(f[5], kArgFields[5]));
  args.file_selection_method = RUVA_TRY(optional_text(f[6], kArgFields[6]));
  args.shortcut_method = RUVA_TRY(optional_text(f[7], kArgFields[7]));
  args.use_selected_text = RUVA_TRY(optional_bool(f[8], kArgFields[8]));
  args.use_explorer_files = RUVA_TRY(optional_bool(f[9], kArgFields[9]));
  return args;
}

// The array form of the record, which the table's reader (objects only) would refuse.
std::optional<util::Json> args_in_array_form(const core::FramedCall& call, const std::string& key) {
  // Only a text body can hold the array form. Anything that does not fit is left to the table's
  // reader, so no error is raised here.
  const auto* text = std::get_if<std::string>(&call.body);
  if (!text) return std::nullopt;
  auto payload = util::parse_json(*text, util::DuplicateKeys::Allow);
  if (!payload || !payload->is_object()) return std::nullopt;
  auto it = payload->find(key);
  if (it == payload->end() || !it->is_array()) return std::nullopt;
  return *it;
}

util::Result<RegisterHotkeysArgs> read_register_hotkeys_args(const core::FramedCall& call) {
  const std::string& key = call.spec.args.at(0).key;
  auto array = args_in_array_form(call, key);
  util::Json value = array ? std::move(*array) : RUVA_TRY(core::read_command_args(call.spec, call.body)).at(0);
  // The table reads leniently; a key given twice inside the record is an argument error here.
  if (const auto* text = std::get_if<std::string>(&call.body))
    if (auto strict = util::parse_json(*text, util::DuplicateKeys::Reject); !strict)
      return util::fail(core::argument_error(call.spec.name, key, strict.error()));
  auto args = hotkeys_args(value);
  if (!args) return util::fail(core::argument_error(call.spec.name, key, args.error()));
  return args;
}

// An absent name equals none of these texts, so it ends as System, just like an unknown one.
core::ScreenshotMethod screenshot_method_of(const std::optional<std::string>& text) {
  if (text == "auto") return core::ScreenshotMethod::Auto;
  if (text == "overlay") return core::ScreenshotMethod::Overlay;
  if (text == "cosmic") return core::ScreenshotMethod::Cosmic;
  return core::ScreenshotMethod::System;
}

void store_capture_options(const fw::App& app, const RegisterHotkeysArgs& args) {
  auto state = core::app_state_get(app);
  if (!state) return;
  // The record is replaced as a whole under the lock, so a field left out of this call returns to
  // its default instead of keeping its earlier value.
  auto options = state->capture_options.lock();
  if (!options) return;
  **options = core::CaptureOptions{
      .capture_screenshot = args.capture_screenshot.value_or(true),
      .file_selection_clipboard = args.file_selection_method == "clipboard",
      .use_selected_text = args.use_selected_text.value_or(true),
      .use_explorer_files = args.use_explorer_files.value_or(true),
      .screenshot_method = screenshot_method_of(args.screenshot_method),
  };
}

std::optional<core::WindowMode> chip_mode(std::string_view id) {
  for (std::size_t i = 0; i < kChipIds.size(); ++i)
    if (kChipIds[i] == id) return static_cast<core::WindowMode>(i);
  return std::nullopt;
}

// Takes the chips in the given order, and the first to claim a combination keeps it. A refusal
// fills the chip's own slot and the loop goes on; a chip with an unknown id is skipped without a
// text.
void register_chips(fw::App& app, const std::vector<ChipShortcutArg>& given, ShortcutFailures& failures) {
  auto& facility = shortcut_facility(app);
  auto state = core::app_state_get(app);
  if (state)
    if (auto previous = state->registered_chip_accelerators.lock())
      for (const auto& text : **previous)
        if (auto parsed = parse_shortcut(text)) (void)facility.unregister(*parsed);

  std::vector<std::uint32_t> taken = active_main_ids(app);
  std::vector<std::string> kept;
  std::vector<std::pair<std::string, core::WindowMode>> hook_chips;
  for (const auto& chip : given) {
    auto mode = chip_mode(chip.id);
    if (!mode) continue;
    // Slots 0 to 2 belong to the main shortcuts: "fix" is mode 3 and so uses slot 6, the last one.
    auto& slot = failures[3 + static_cast<std::size_t>(*mode)];
    auto parsed = parse_shortcut(chip.accelerator);
    if (!parsed) {
      slot = "invalid";
      continue;
    }
    if (std::find(taken.begin(), taken.end(), parsed->id) != taken.end()) {
      slot = "occupied";
      continue;
    }
    if (is_windows_key_accelerator(chip.accelerator)) {
      if (hook_unavailable()) {
        slot = "unavailable";
        continue;
      }
      // Claimed now, although the hook receives its chips together after the loop, so that a later
      // chip with the same id is refused.
      taken.push_back(parsed->id);
      kept.push_back(chip.accelerator);
      hook_chips.emplace_back(chip.accelerator, *mode);
      continue;
    }
    // The mode is copied into the handler because the handler outlives this loop.
    auto handler = [mode = *mode](fw::App& a, const FacilityShortcut&, const ShortcutEvent& event) {
      on_chip_shortcut(a, mode, event.id, event.state == ShortcutState::Pressed);
    };
    if (!facility.register_shortcut(*parsed, handler)) {
      slot = "occupied";
      continue;
    }
    taken.push_back(parsed->id);
    kept.push_back(chip.accelerator);
  }

  auto main = active_main_accelerators(app).value_or(core::MainShortcutSet{});
  // The result does not tell which chip was at fault, so each chip handed over is marked.
  if (!configure_windows_key_shortcuts(app, main, hook_chips))
    for (const auto& [accelerator, mode] : hook_chips) failures[3 + static_cast<std::size_t>(mode)] = "invalid";

  if (state)
    if (auto chips = state->registered_chip_accelerators.lock()) **chips = std::move(kept);
}

util::Result<util::Json> register_hotkeys(fw::App& app, const RegisterHotkeysArgs& args,
                                          const ShortcutServices& services) {
  // Stored first, so the new options hold even when the registration below returns an error.
  store_capture_options(app, args);
  ShortcutFailures failures = RUVA_TRY(register_shortcuts(
      app, {args.capture_accelerator, args.resume_accelerator, args.blank_accelerator}, services));
  register_chips(app, args.chips.value_or(std::vector<ChipShortcutArg>{}), failures);
  // Only failed slots get a key: a taken resume shortcut gives {"focusLast": "occupied"}, and an
  // empty object means no failure was noted.
  util::Json answer = util::Json::object();
  for (std::size_t i = 0; i < failures.size(); ++i)
    if (failures[i]) answer[std::string(kShortcutFailureKeys[i])] = *failures[i];
  return answer;
}

}  // namespace

std::optional<std::string> main_accelerator_error(std::string_view accelerator) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  // Splits at each plus and keeps empty pieces: "Ctrl++" gives "Ctrl" and two empty tokens.
  for (;;) {
    std::size_t plus = accelerator.find('+', start);
    tokens.push_back(accelerator.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // A lone token must be a function key; otherwise some token before the last must be a modifier.
  // "F5" and "Ctrl+K" pass, "K" and "K+Ctrl" do not.
  const bool has_modifier =
      tokens.size() == 1
          ? is_function_key(tokens[0])
          : std::any_of(tokens.begin(), tokens.end() - 1, [](std::string_view token) {
              return std::find(kValidationModifiers.begin(), kValidationModifiers.end(), token) !=
                     kValidationModifiers.end();
            });
  if (!has_modifier) return "Shortcut must include a modifier or be a function key.";
  // Comes after the modifier test, so "Ctrl+Esc" gets this text while a lone "Escape" gets the one
  // above.
  if (std::any_of(tokens.begin(), tokens.end(), is_escape)) return "Escape cannot be registered as a shortcut.";
  // register_main_shortcuts relies on this check when it dereferences its own parse.
  if (!parse_shortcut(accelerator)) return "Unsupported shortcut key combination: " + std::string(accelerator);
  return std::nullopt;
}

util::Result<ShortcutFailures> register_shortcuts(fw::App& app, const core::MainShortcutSet& accelerators,
                                                  const ShortcutServices& services) {
  // The exchange sets the flag and reads its old value in one step, so of several calls at the
  // same time just one starts the warm-up.
  if (!keyboard_hook_process().powershell_warm_up_started.exchange(true) && services.start_powershell_warm_up)
    services.start_powershell_warm_up();
  auto failures = register_main_shortcuts(app, texts_of(accelerators), services);
  const bool slot_failed = failures && std::any_of(failures->begin(), failures->end(),
                                                   [](const auto& slot) { return slot.has_value(); });
  // 2 means the call failed as a whole, 1 that at least one slot failed, 0 that neither happened.
  // Chips are registered later and do not count.
  set_registration_state(app, !failures ? 2 : slot_failed ? 1 : 0);
  return failures;
}

// Empties the facility first, chips included, so an empty set works as a plain clear. When one
// registration fails, those made before it stay until the next call.
util::Result<void> register_global_shortcut_handlers(fw::App& app, const MainShortcuts& main) {
  auto& facility = shortcut_facility(app);
  RUVA_TRY(facility.unregister_all());
  if (std::none_of(main.begin(), main.end(), [](const auto& s) { return s.has_value(); })) return {};
  MainShortcutIds ids;
  for (std::size_t i = 0; i < main.size(); ++i)
    if (main[i]) ids[i] = main[i]->id;
  // One handler serves all the main shortcuts. It holds its own copy of the ids and finds the slot
  // from the event's id when it fires.
  ShortcutHandler handler = [ids](fw::App& a, const FacilityShortcut&, const ShortcutEvent& event) {
    on_main_shortcut(a, ids, event.id, event.state == ShortcutState::Pressed);
  };
  for (const auto& shortcut : main)
    if (shortcut) RUVA_TRY(facility.register_shortcut(*shortcut, handler));
  return {};
}

void set_active_main_accelerators(fw::App& app, const core::MainShortcutSet& accelerators) {
  auto state = core::app_state_get(app);
  if (!state) return;
  // The two records have separate locks; if one cannot be taken, the other is still written.
  if (auto active = state->main_shortcut_accelerators.lock()) **active = accelerators;
  if (auto reported = state->reported_main_shortcuts.lock()) **reported = accelerators;
}

void register_hotkey_commands(core::CommandTable& table, ShortcutServices services) {
  table.define_framed("register_hotkeys",
                      [services = std::move(services)](const core::FramedCall& call) -> util::Result<core::CommandOutput> {
                        auto args = RUVA_TRY(read_register_hotkeys_args(call));
                        // The record is read before this, so a malformed call gets its argument
                        // error first; nothing is stored or registered until the gate has passed.
                        RUVA_TRY(call.gates.check(call.label, call.spec.gate));
                        return core::CommandOutput(RUVA_TRY(register_hotkeys(call.app, args, services)));
                      });
}

}  // namespace ruva::input
