// CF_UNICODETEXT that another program copied, read as the commands read it (through the
// clipboard seam, here SimWin): the text is the block's units up to the first zero unit, as
// UTF-8, and nothing when they are not valid UTF-16; the normalised read only trims its ends.
#include <string>

#include "fuzz_target.hpp"
#include "input/clipboard.hpp"
#include "input/clipboard_text.hpp"
#include "util/clock.hpp"
#include "util/utf.hpp"
#include "win32/api.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;

namespace {

// One desktop for the whole run: a fresh one per input would cost more than the read.
struct Desktop {
  util::VirtualClock clock;
  util::ScopedClock use_clock{clock};
  win32::sim::SimWin os;
  win32::ScopedApi use_os{os};
  input::ScopedClipboardProcessState clipboard_state;
  win32::HWND app = 0;
  Desktop() {
    os.synthesize_clipboard_formats(false);
    app = os.add_window({.process_id = 4321, .class_name = u"UserApp"});
  }
};

Desktop& desktop() {
  static auto* d = new Desktop();
  return *d;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  desktop();
  return 0;
}

FUZZ_TARGET {
  auto& d = desktop();
  std::vector<std::uint8_t> block(data, data + size);
  d.os.copy_as_other_program({.owner = d.app, .items = {{win32::kCF_UNICODETEXT, block}}});

  std::u16string units(size / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  units.resize(std::min(units.size(), units.find(u'\0')));
  // A lone surrogate half, which the clipboard can hold, is read as U+FFFD.
  const auto expected = size == 0 ? std::nullopt : std::optional<std::string>(util::utf16_to_utf8_lossy(units));

  const auto text = input::read_clipboard_unicode_text();
  FUZZ_CHECK(text == expected);
  if (text) {
    FUZZ_CHECK(util::is_valid_utf8(*text));
    if (util::utf16_to_utf8(units)) FUZZ_CHECK(util::utf8_to_utf16(*text) == units);
  }
  const auto normalized = input::read_clipboard_text_normalized();
  if (!text) {
    FUZZ_CHECK(!normalized);
    return 0;
  }
  static constexpr char kEnds[] = {'\0', '\r', '\n'};
  const auto trimmed = input::trim_char_set(*text, std::string_view(kEnds, sizeof kEnds));
  FUZZ_CHECK(trimmed.size() <= text->size() && text->find(trimmed) != std::string::npos);
  if (normalized) {
    FUZZ_CHECK(*normalized == trimmed);
    FUZZ_CHECK(!util::trim_whitespace(*normalized).empty());
  } else {
    FUZZ_CHECK(util::trim_whitespace(trimmed).empty());
  }
  return 0;
}
