/*
 * Shows the Windows file-open dialog on a thread kept for the purpose and turns the user's choice
 * into UTF-8 paths. `pick` converts the texts on the calling thread, starts the dialog thread on
 * first use, puts a job into the single slot `job_`, signals `wake_` and blocks on a promise until
 * the job has run. The thread pumps messages between jobs, and when it ends it answers a job still
 * in the slot with `run` false. With one slot and an unlocked `start`, calls to `pick` must not
 * overlap.
 */
#include "fw/windows/open_dialog.hpp"

#include <fmt/format.h>

#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fw/windows/windows_headers.hpp"
#include "util/utf.hpp"
#include "util/wtf8.hpp"

namespace ruva::fw::windows {

namespace {

// An interface pointer released with its owner.
template <class Interface>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (pointer_) pointer_->Release();
  }
  Interface* operator->() const { return pointer_; }
  Interface* get() const { return pointer_; }
  // Hands out the raw slot without releasing what it holds, so this and `out_void` are for a
  // pointer that is still null.
  Interface** out() { return &pointer_; }
  void** out_void() { return reinterpret_cast<void**>(&pointer_); }

 private:
  Interface* pointer_ = nullptr;
};

// The cast to unsigned matters: an HRESULT failure is negative, and without it the hex text would
// carry a minus sign instead of reading like 0x80004005.
std::unexpected<std::string> failed(const char* call, HRESULT result) {
  return util::fail(
      fmt::format("the file dialog failed: {} answered HRESULT 0x{:08X}", call, static_cast<unsigned long>(result)));
}

// Copies unit by unit; wchar_t is 16 bits on Windows, so surrogate pairs pass through unchanged.
std::wstring wide_of(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

util::Result<std::wstring> wide_text(std::string_view text, std::string_view what) {
  auto converted = util::utf8_to_utf16(text);
  if (!converted) return util::fail(fmt::format("the {} is not valid UTF-8: {}", what, converted.error()));
  return wide_of(*converted);
}

// The shell allocates the name and the caller owns it, hence the CoTaskMemFree once the conversion
// has made its own copy.
util::Result<std::string> path_of(IShellItem* item) {
  wchar_t* path = nullptr;
  HRESULT result = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(result)) return failed("IShellItem::GetDisplayName", result);
  // The name as the file has it, lone surrogates included (WTF-8), so that it still opens.
  auto text = util::utf16_to_wtf8(std::u16string_view(reinterpret_cast<const char16_t*>(path)));
  ::CoTaskMemFree(path);
  return text;
}

// The dialog's texts, made before any COM call, so bad input fails before a dialog shows.
struct DialogTexts {
  std::wstring title;
  // Parallel by index: entry i of both vectors describes one filter.
  std::vector<std::wstring> filter_names, filter_specs;
};

util::Result<DialogTexts> dialog_texts(const PickOptions& options) {
  DialogTexts texts;
  texts.title = RUVA_TRY(wide_text(options.title, "dialog title"));
  if (options.folder) return texts;  // a folder dialog shows no file types
  for (const auto& filter : options.filters) {
    if (filter.patterns.empty()) return util::fail("the file filter \"" + filter.name + "\" has no patterns");
    std::string spec;
    // The shell expects one string per filter with semicolons between patterns: "*.png" and
    // "*.jpg" become "*.png;*.jpg".
    for (const auto& pattern : filter.patterns) spec += (spec.empty() ? "" : ";") + pattern;
    texts.filter_names.push_back(RUVA_TRY(wide_text(filter.name, "file filter name")));
    texts.filter_specs.push_back(RUVA_TRY(wide_text(spec, "file filter pattern")));
  }
  return texts;
}

// On a thread that has entered a single-threaded apartment.
util::Result<PickedPaths> show_dialog(const PickOptions& options, const DialogTexts& texts) {
  ComPtr<IFileOpenDialog> dialog;
  HRESULT result =
      ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog, dialog.out_void());
  if (FAILED(result)) return failed("CoCreateInstance(FileOpenDialog)", result);

  FILEOPENDIALOGOPTIONS flags = 0;
  // Starts from the dialog's default options, so that SetOptions adds flags instead of replacing
  // the defaults.
  result = dialog->GetOptions(&flags);
  if (FAILED(result)) return failed("IFileOpenDialog::GetOptions", result);
  // Limits the choice to items with a file-system path, which `path_of` asks for.
  flags |= FOS_FORCEFILESYSTEM;
  // A folder request wins over `multiple`; the choice between GetResults and GetResult below has
  // to follow the same rule.
  if (options.folder)
    flags |= FOS_PICKFOLDERS;
  else if (options.multiple)
    flags |= FOS_ALLOWMULTISELECT;
  result = dialog->SetOptions(flags);
  if (FAILED(result)) return failed("IFileOpenDialog::SetOptions", result);

  if (!texts.filter_specs.empty()) {
    // The specs hold bare pointers into `texts`, which stays alive in `pick` until the job is
    // done.
    std::vector<COMDLG_FILTERSPEC> specs;
    for (std::size_t i = 0; i < texts.filter_specs.size(); ++i)
      specs.push_back(COMDLG_FILTERSPEC{texts.filter_names[i].c_str(), texts.filter_specs[i].c_str()});
    result = dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
    if (FAILED(result)) return failed("IFileOpenDialog::SetFileTypes", result);
  }
  if (!texts.title.empty()) {
    result = dialog->SetTitle(texts.title.c_str());
    if (FAILED(result)) return failed("IFileOpenDialog::SetTitle", result);
  }

  result = dialog->Show(nullptr);
  // Cancelling arrives as a failure code (0x800704C7), so it has to be told apart before the
  // FAILED test; it yields an empty result, not an error.
  if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return PickedPaths{};
  if (FAILED(result)) return failed("IFileOpenDialog::Show", result);

  std::vector<std::string> paths;
  if (options.multiple && !options.folder) {
    ComPtr<IShellItemArray> items;
    result = dialog->GetResults(items.out());
    if (FAILED(result)) return failed("IFileOpenDialog::GetResults", result);
    DWORD count = 0;
    result = items->GetCount(&count);
    if (FAILED(result)) return failed("IShellItemArray::GetCount", result);
    for (DWORD i = 0; i < count; ++i) {
      ComPtr<IShellItem> item;
      result = items->GetItemAt(i, item.out());
      if (FAILED(result)) return failed("IShellItemArray::GetItemAt", result);
      // One path that cannot be read fails the whole pick; the paths gathered so far are dropped.
      paths.push_back(RUVA_TRY(path_of(item.get())));
    }
  } else {
    ComPtr<IShellItem> item;
    result = dialog->GetResult(item.out());
    if (FAILED(result)) return failed("IFileOpenDialog::GetResult", result);
    paths.push_back(RUVA_TRY(path_of(item.get())));
  }
  return PickedPaths{std::move(paths)};
}

}  // namespace

// The flag is set before the event so that the woken thread sees it. The join waits for a running
// job to finish, and the handle is closed only after it because the thread waits on that handle.
OpenDialog::~OpenDialog() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ::SetEvent(wake_);
    thread_.join();
  }
  if (wake_) ::CloseHandle(wake_);
}

// The event must exist before the thread, which waits on it right away. A thread that has ended by
// itself stays joinable and is not replaced; later jobs then get `run` false.
util::Result<void> OpenDialog::start() {
  if (thread_.joinable()) return {};
  if (!wake_) wake_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!wake_)
    return util::fail(fmt::format("the file dialog's thread could not be woken (error {})", ::GetLastError()));
  thread_ = std::thread([this] { run_thread(); });
  return {};
}

void OpenDialog::run_thread() {
  // A failure here does not end the thread: the result is kept, and each job reports it to its
  // caller.
  apartment_ = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  for (;;) {
    // An apartment thread keeps its messages flowing while it waits.
    DWORD woken = ::MsgWaitForMultipleObjectsEx(1, &wake_, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    // With one handle in the wait, index 1 means messages have arrived; the queue is emptied
    // before waiting again.
    if (woken == WAIT_OBJECT_0 + 1) {
      MSG message;
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
      continue;
    }
    std::function<void(bool)> job;
    {
      std::lock_guard lock(mutex_);
      // Stopping takes precedence over a waiting job, and a failed wait ends the loop too; in both
      // cases the job is answered after the loop.
      if (stopping_ || woken != WAIT_OBJECT_0) break;
      // Taken out under the lock but run outside it, since a dialog can stay open for as long as
      // the user likes.
      job = std::exchange(job_, nullptr);
    }
    if (job) job(true);
  }
  std::function<void(bool)> left;
  {
    std::lock_guard lock(mutex_);
    // Setting `ended_` and emptying the slot under one lock leaves no gap: a caller either sees
    // the flag or has its job picked up here.
    ended_ = true;
    left = std::exchange(job_, nullptr);
  }
  if (left) left(false);  // a caller is never left waiting
  // Only a successful CoInitializeEx, S_FALSE included, may be balanced by CoUninitialize.
  if (SUCCEEDED(apartment_)) ::CoUninitialize();
}

void OpenDialog::run_on_dialog_thread(std::function<void(bool run)> job) {
  // Shared: the dialog thread may still be inside set_value when the caller wakes and returns.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  bool ended = false;
  {
    std::lock_guard lock(mutex_);
    ended = ended_;
    if (!ended) {
      // `job` can be captured by reference because this frame waits until it has run; `done` is
      // captured by value to share ownership.
      job_ = [&job, done](bool run) {
        job(run);
        done->set_value();
      };
    }
  }
  // The job then runs on the calling thread, after the lock is released, so it can still record
  // its failure.
  if (ended) return job(false);
  ::SetEvent(wake_);
  finished.wait();
}

util::Result<PickedPaths> OpenDialog::pick(const PickOptions& options) {
  auto texts = RUVA_TRY(dialog_texts(options));
  RUVA_TRY(start());
  // Written on the dialog thread and read here only after the wait, so it needs no lock.
  util::Result<PickedPaths> picked = PickedPaths{};
  run_on_dialog_thread([&](bool run) {
    if (!run)
      picked = util::fail("the file dialog's thread has ended");
    else if (FAILED(apartment_))
      picked = failed("CoInitializeEx", apartment_);
    else
      picked = show_dialog(options, texts);
  });
  return picked;
}

}  // namespace ruva::fw::windows
