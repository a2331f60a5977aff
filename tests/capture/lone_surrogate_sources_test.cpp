// Windows lets its own UTF-16 texts and names hold lone surrogates. Every source the back-end
// reads them from (a selection copied from an editor, the clipboard, Explorer's selection, its
// copied file list, the open dialog) hands the page well-formed text, with U+FFFD for each lone
// half, and a file whose name holds one is still read through its ticket.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "capture/file_commands.hpp"
#include "capture/native_context.hpp"
#include "capture/read_tickets.hpp"
#include "capture/shell_selection.hpp"
#include "core/app_state.hpp"
#include "fw/config/store.hpp"
#include "fw/desktop/dialogs.hpp"
#include "fw/fake_app.hpp"
#include "input/clipboard_text.hpp"
#include "input/foreground.hpp"
#include "input/stepped_clock.hpp"
#include "input/support.hpp"
#include "system/temp_folder.hpp"
#include "util/file.hpp"
#include "util/os_error.hpp"
#include "util/utf.hpp"
#include "util/wtf8.hpp"

using namespace ruva;
using capture::NativeContext;

namespace {

constexpr char16_t kHigh = 0xD83D;
constexpr char16_t kLow = 0xDC00;
const std::string kReplacement = "\xEF\xBF\xBD";

struct Place {
  const char* name;
  std::u16string units;
  std::string expected;
};

std::u16string u16(std::initializer_list<char16_t> units) { return std::u16string(units); }

const std::vector<Place>& places() {
  static const std::vector<Place> all = {
      {"a high half at the start", u16({kHigh, u'a', u'b'}), kReplacement + "ab"},
      {"a high half in the middle", u16({u'a', kHigh, u'b'}), "a" + kReplacement + "b"},
      {"a high half at the end", u16({u'a', u'b', kHigh}), "ab" + kReplacement},
      {"a high half alone", u16({kHigh}), kReplacement},
      {"a low half at the start", u16({kLow, u'a', u'b'}), kReplacement + "ab"},
      {"a low half in the middle", u16({u'a', kLow, u'b'}), "a" + kReplacement + "b"},
      {"a low half at the end", u16({u'a', u'b', kLow}), "ab" + kReplacement},
      {"a low half alone", u16({kLow}), kReplacement},
      {"a low half before a high one: two lone halves", u16({u'a', kLow, kHigh, u'b'}),
       "a" + kReplacement + kReplacement + "b"},
      {"a whole pair stays", u16({u'a', kHigh, 0xDE00, u'b'}), "a\xF0\x9F\x98\x80" "b"},
  };
  return all;
}

std::string answer(const fw::InvokeReply& reply) {
  if (auto* text = std::get_if<fw::Rejection>(&reply)) return "rejected: " + text->text;
  if (auto* json = std::get_if<std::string>(&reply)) return *json;
  return "<raw>";
}

class LoneSurrogateSources : public testing_support::ClipboardTest {
 protected:
  testing_support::SteppedClock stepped;
  util::ScopedClock use_stepped{stepped};
  input::ScopedForegroundState fresh_foreground;
  testing_support::TempFolder folder;
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  testing_support::RunningApp running{[this](fw::Builder& builder) {
    builder.manage(state, "AppState");
    auto table = core::CommandTable::from_contract();
    capture::register_file_commands(*table, [] {
      return util::Result<std::optional<capture::ClipboardImageData>>(std::nullopt);
    });
    builder.component(fw::dialog_component());
    builder.component(fw::store_component([this](fw::App&) { return folder.path(); }));
    builder.invoke_handler([table](fw::App& app, fw::Invocation& call) { return table->handle(app, call); });
  }};

  LoneSurrogateSources() {
    stepped.before_move = [this] { os.wait_input_idle(); };
    stepped.on_wait = [] {
      while (capture::shell_selection_in_flight()) std::this_thread::yield();
    };
  }

  util::Result<NativeContext> probe(bool text, bool files) {
    auto done = std::async(std::launch::async, [&] {
      return capture::probe_native_context(running.app(), "chat-1", text, files, false, true);
    });
    return stepped.run(done);
  }
  void remember_target(win32::HWND target) {
    (*state->window_targets.lock())->insert_or_assign("chat-1", target);
  }

  // The folder's name as the system holds it, and as UTF-16 with the separator.
  std::u16string folder_units() const {
    return util::wtf8_to_utf16(util::path_to_utf8(folder.path())) +
           static_cast<char16_t>(std::filesystem::path::preferred_separator);
  }
  std::string folder_shown() const {
    return util::path_shown(folder.path()) + static_cast<char>(std::filesystem::path::preferred_separator);
  }
  // A file named `units` + ".txt" in the folder, holding `content`; its full name in UTF-16.
  std::u16string make_file(const std::u16string& units, const std::string& content) {
    const std::u16string name = folder_units() + units + u".txt";
    std::ofstream(util::path_from_utf8(util::utf16_to_wtf8(name)), std::ios::binary) << content;
    return name;
  }
  // Windows and Linux hold any such name; Wine keeps names as UTF-8 on its Unix file system and
  // makes no file of a name with a lone surrogate. There the read must be refused in words.
  static bool exists(const std::u16string& name) {
    std::error_code ec;
    return std::filesystem::exists(util::path_from_utf8(util::utf16_to_wtf8(name)), ec);
  }
  static std::pair<std::string, std::string> refused_as_missing() {
    return {"rejected: " + util::os_error_text(std::error_code(2, std::system_category())), ""};
  }
  // The page's read of `path` under `ticket`: the name in its header and the bytes after it.
  std::pair<std::string, std::string> read(const std::string& ticket, const std::string& path) {
    auto reply = running.call("chat-1", "read_ticketed", nlohmann::json{{"ticket", ticket}, {"path", path}}.dump());
    auto* body = std::get_if<fw::RawPayload>(&reply);
    if (!body) return {answer(reply), ""};
    const std::string bytes(body->bytes.begin(), body->bytes.end());
    std::size_t length = 0;
    for (int at = 3; at >= 0; --at) length = length << 8 | static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(at)]);
    auto header = nlohmann::json::parse(bytes.substr(4, length));
    return {header["name"].get<std::string>(), bytes.substr(4 + length)};
  }
};

// What a file source gave the page: the paths and their ticket.
struct Released {
  std::vector<std::string> paths;
  std::string ticket;
};

TEST_F(LoneSurrogateSources, SelectedAndCopiedTextReachesThePageWithAReplacementForEachLoneHalf) {
  for (const auto& place : places()) {
    const std::u16string text = u"x " + place.units + u" y";
    const std::string expected = "x " + place.expected + " y";

    auto editor = os.add_text_editor({.text = text, .selection_start = 0, .selection_end = text.size()});
    remember_target(editor->window());
    EXPECT_EQ(probe(true, false), util::Result<NativeContext>(NativeContext{NativeContext::Text{expected}}))
        << "editor selection: " << place.name;
    // Both switches on: the selection is read through the same probe.
    EXPECT_EQ(probe(true, true), util::Result<NativeContext>(NativeContext{NativeContext::Text{expected}}))
        << "editor selection, files too: " << place.name;

    user_copies({{win32::kCF_UNICODETEXT, testing_support::unicode_text(text)}});
    EXPECT_EQ(input::read_clipboard_text_normalized(), expected) << "clipboard: " << place.name;
    EXPECT_EQ(input::read_clipboard_unicode_text(), expected) << "clipboard, raw: " << place.name;
  }
}

TEST_F(LoneSurrogateSources, AFileNameReachesThePageWellFormedAndItsFileIsStillRead) {
  struct Source {
    const char* name;
    std::function<Released(const std::u16string& path)> release;
  };
  const Source sources[] = {
      {"Explorer's selection",
       [&](const std::u16string& path) {
         remember_target(os.add_file_manager({.selected = {path}})->window());
         auto probed = probe(false, true);
         auto* files = probed ? std::get_if<NativeContext::Files>(&probed->value) : nullptr;
         return files ? Released{files->paths, files->ticket} : Released{};
       }},
      {"a file list copied to the clipboard (CF_HDROP)",
       [&](const std::u16string& path) {
         auto app = os.add_text_editor({.text = u"t", .selection_end = 1, .copy = {.with_files = true, .files = {path}}});
         remember_target(app->window());
         auto probed = probe(true, true);
         auto* files = probed ? std::get_if<NativeContext::Files>(&probed->value) : nullptr;
         return files ? Released{files->paths, files->ticket} : Released{};
       }},
      {"the open dialog",
       [&](const std::u16string& path) {
         running.fake().set_pick_answer(fw::PickedPaths{{util::utf16_to_wtf8(path)}});
         auto reply = nlohmann::json::parse(answer(running.call("chat-1", "pick_files", "{}")));
         return Released{reply["paths"].get<std::vector<std::string>>(), reply["ticket"].get<std::string>()};
       }},
  };
  int n = 0;
  for (const auto& source : sources) {
    for (const auto& place : places()) {
      const std::string content = "content " + std::to_string(++n);
      const std::u16string path = make_file(place.units, content);
      const Released released = source.release(path);
      const std::string shown = folder_shown() + place.expected + ".txt";
      ASSERT_EQ(released.paths, std::vector<std::string>{shown}) << source.name << ": " << place.name;
      EXPECT_TRUE(util::is_valid_utf8(released.paths[0])) << source.name << ": " << place.name;
      EXPECT_EQ(read(released.ticket, shown),
                exists(path) ? std::pair(place.expected + ".txt", content) : refused_as_missing())
          << source.name << ": " << place.name;
    }
  }
}

// Two names that differ only in their lone halves look alike to the page: each read of that
// text takes one of them, so both files arrive.
TEST_F(LoneSurrogateSources, TwoNamesShownAlikeAreEachReadOnce) {
  const auto high = make_file(u16({u'a', kHigh}), "high");
  const auto low = make_file(u16({u'a', kLow}), "low");
  remember_target(os.add_file_manager({.selected = {high, low}})->window());
  auto probed = probe(false, true);
  ASSERT_TRUE(probed);
  auto* files = std::get_if<NativeContext::Files>(&probed->value);
  ASSERT_NE(files, nullptr);
  const std::string shown = folder_shown() + "a" + kReplacement + ".txt";
  EXPECT_EQ(files->paths, (std::vector<std::string>{shown, shown}));
  std::multiset<std::string> contents{read(files->ticket, shown).second, read(files->ticket, shown).second};
  const std::multiset<std::string> read_both{"high", "low"}, none_made{"", ""};
  EXPECT_EQ(contents, exists(high) ? read_both : none_made);
  EXPECT_EQ(read(files->ticket, shown).first.rfind("rejected: Lesen verweigert", 0), 0u);
}

}  // namespace
