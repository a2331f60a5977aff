/*
 * Gives the tests one diagnostics log for the whole process and helpers that turn clipboard
 * content into bytes and back. The log is registered during static initialization and opened when
 * GoogleTest sets up its environments, so records can be read only from then on. Nothing here
 * empties it between tests, so a reader also gets what earlier tests wrote.
 */
#include "input/support.hpp"

#include <future>
#include <memory>
#include <nlohmann/json.hpp>

#include "system/diagnostics/logger.hpp"
#include "system/temp_folder.hpp"
#include "util/utf.hpp"

namespace testing_support {

namespace {

namespace diagnostics = ruva::system::diagnostics;

// A logger without a writer thread (records are appended at once) that keeps every record.
class DiagnosticsLog : public testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<TempFolder>();
    logger_ = std::make_shared<diagnostics::DiagnosticsLogger>(folder_->path() / "diagnostics.ndjson");
    logger_->enabled = true;
    logger_->trace_enabled = true;
    logger_->max_level = diagnostics::LogLevel::Trace;
    diagnostics::logger_slot().init(logger_);
  }
  std::filesystem::path path() const { return folder_->path() / "diagnostics.ndjson"; }

 private:
  std::unique_ptr<TempFolder> folder_;
  std::shared_ptr<diagnostics::DiagnosticsLogger> logger_;
};

// GoogleTest owns the registered environment and deletes it; this pointer only serves path() and
// must not be deleted.
DiagnosticsLog* const log_environment =
    static_cast<DiagnosticsLog*>(testing::AddGlobalTestEnvironment(new DiagnosticsLog));

}  // namespace

std::vector<std::string> diagnostics_records(const std::string& message) {
  std::vector<std::string> found;
  for (const auto& line : lines_of(read_text(log_environment->path()))) {
    // With exceptions off, a line that is not valid JSON yields a discarded value, which is no
    // object and is skipped.
    auto record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_object() && record.value("message", "") == message) found.push_back(line);
  }
  return found;
}

// Does nothing, not even the nudge, when no worker runs. The requests go first, so that a worker
// woken by the nudge finds no client left; then this blocks until it ended.
void ContextWorkerSlot::end_worker(const std::function<void()>& nudge) {
  auto* handle = slot.get();
  if (!handle || !handle->running()) return;
  handle->requests = {};
  if (nudge) nudge();
  handle->worker->wait_ended();
}

std::vector<std::string> all_diagnostics_records() { return lines_of(read_text(log_environment->path())); }

// The low byte goes first: u"A" becomes 41 00 00 00, the last two being the terminator.
std::vector<std::uint8_t> unicode_text(const std::u16string& text) {
  std::vector<std::uint8_t> out;
  for (char16_t unit : text) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<ruva::win32::sim::ClipboardItem> ClipboardTest::user_three_formats() {
  return {{ruva::win32::kCF_UNICODETEXT, unicode_text(u"the user's text")},
          {format(u"HTML Format"), bytes("Version:0.9 user html")},
          {format(u"Rich Text Format"), bytes("{\\rtf1 user}")}};
}

void ClipboardTest::user_copies_three_formats() { user_copies(user_three_formats()); }

std::vector<std::pair<ruva::win32::UINT, std::vector<std::uint8_t>>> ClipboardTest::clipboard() const {
  std::vector<std::pair<ruva::win32::UINT, std::vector<std::uint8_t>>> out;
  for (const auto& item : os.clipboard_content()) out.emplace_back(item.format, item.bytes);
  return out;
}

std::string ClipboardTest::clipboard_text() const {
  for (const auto& item : os.clipboard_content()) {
    if (item.format != ruva::win32::kCF_UNICODETEXT) continue;
    std::u16string units;
    for (std::size_t i = 0; i + 1 < item.bytes.size(); i += 2) {
      char16_t unit = static_cast<char16_t>(item.bytes[i] | (item.bytes[i + 1] << 8));
      if (unit == 0) break;
      units.push_back(unit);
    }
    return ruva::util::utf16_to_utf8_lossy(units);
  }
  return "<none>";
}

// Tries from a second thread, and closes again what it opened.
bool ClipboardTest::clipboard_closed() {
  return std::async(std::launch::async, [this] {
    if (!os.OpenClipboard(0)) return false;
    os.CloseClipboard();
    return true;
  }).get();
}

}  // namespace testing_support
