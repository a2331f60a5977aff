// Values other programs or the pages leave for the back-end: the start-with-Windows entry and
// other registry texts, the colour scheme's registry values, the signal settings and the
// pages' settings object as the text commands read it.
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_target.hpp"
#include "input/text_commands.hpp"
#include "system/colors/system_colors.hpp"
#include "system/retention/retention.hpp"
#include "system/signals/signals.hpp"
#include "system/startup/registry.hpp"
#include "system/startup/startup.hpp"
#include "util/json.hpp"
#include "util/utf.hpp"
#include "util/wtf8.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;
using namespace ruva::system;

namespace {

std::unique_ptr<win32::sim::SimWin> os;
std::unique_ptr<win32::ScopedApi> use_os;

constexpr const char16_t* kKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

void registry_string(std::string_view bytes) {
  os->set_registry_value(kKey, u"RuvaDI", win32::RegValue{win32::kREG_SZ, {bytes.begin(), bytes.end()}});
  auto read = startup::registry_query_string(startup::kRunKey, startup::kRunValue);
  FUZZ_CHECK(read && read->has_value());
  // Kept as the name it is (a lone surrogate as its own three bytes), in that form's one spelling.
  FUZZ_CHECK(util::utf16_to_wtf8(util::wtf8_to_utf16(**read)) == **read);
  FUZZ_CHECK((*read)->find('\0') == std::string::npos);
  // What was read, written back, reads the same.
  FUZZ_CHECK(startup::registry_write_string(startup::kRunKey, startup::kRunValue, **read));
  auto again = startup::registry_query_string(startup::kRunKey, startup::kRunValue);
  FUZZ_CHECK(again && *again == *read);
}

void run_entry(std::string_view text) {
  (void)startup::same_exe_path(text, "C:\\Program Files\\Ruva DI\\ruva-di.exe");
  // The entry we write always names our program again.
  auto exe = util::trim_whitespace(text);
  if (!exe.empty() && exe.find('"') == std::string_view::npos)
    FUZZ_CHECK(startup::same_exe_path(startup::run_entry_data(exe), exe));
}

void colour_values(std::string_view bytes) {
  // Four registry values of any type and length, a byte of the input choosing each one's type.
  const char16_t* names[] = {u"AccentColor", u"ColorizationColor", u"ColorPrevalence", u"AppsUseLightTheme"};
  const char16_t* keys[] = {u"Software\\Microsoft\\Windows\\DWM", u"Software\\Microsoft\\Windows\\DWM",
                            u"Software\\Microsoft\\Windows\\DWM",
                            u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"};
  for (int i = 0; i < 4; ++i) {
    win32::RegValue value;
    if (!bytes.empty()) {
      value.type = static_cast<win32::DWORD>(bytes[0] % 5);
      bytes.remove_prefix(1);
    }
    auto length = std::min<std::size_t>(bytes.size(), i == 3 ? bytes.size() : 5);
    value.data.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    bytes.remove_prefix(length);
    os->set_registry_value(keys[i], names[i], value);
  }
  auto read = colors::read_system_colors();
  FUZZ_CHECK(read.accent.size() == 7 && read.accent[0] == '#');
  for (char c : read.accent.substr(1)) FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
}

void settings_object(std::string_view text) {
  auto value = util::parse_json(text, util::DuplicateKeys::Allow);
  if (!value) return;
  (void)input::read_context_language_settings(*value);
  auto signal = signals::signal_settings_field(*value);
  if (signal) FUZZ_CHECK(value->at("soundVolume").get<std::int64_t>() == signal->sound_volume);
}

void accelerator(std::string_view text) {
  auto parts = retention::modifier_display_label(text.size() % 2 == 0, text);
  std::size_t pluses = 0;
  for (char c : text) pluses += c == '+';
  FUZZ_CHECK(parts.size() == pluses + 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  os = std::make_unique<win32::sim::SimWin>();
  use_os = std::make_unique<win32::ScopedApi>(*os);
  return 0;
}

FUZZ_TARGET {
  fuzz::pick_reader(data, size, {registry_string, run_entry, colour_values, settings_object, accelerator});
  return 0;
}
