#include "util/thread.hpp"

#include <pthread.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <cerrno>
#include <climits>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

#include "util/panic.hpp"

namespace ruva::util {

namespace {
// The name the thread's spawning closure owns, set while the body runs: plain characters, never a
// string object. mingw-w64's emulated thread-local storage frees a thread's block before the C++
// destructors of thread-local objects run at thread exit, so a destructor would work on freed memory.
thread_local const char* thread_name = nullptr;
static_assert(std::is_trivially_destructible_v<decltype(thread_name)>);

// Names the calling thread for the lifetime of this object; `name` must outlive it.
class NamedThreadScope {
 public:
  explicit NamedThreadScope(const std::string& name) {
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
    thread_name = name.c_str();
  }
  ~NamedThreadScope() { thread_name = nullptr; }
  NamedThreadScope(const NamedThreadScope&) = delete;
  NamedThreadScope& operator=(const NamedThreadScope&) = delete;
};
}  // namespace

std::string current_thread_name() {
  if (thread_name && *thread_name) return thread_name;
  return is_main_thread() ? "main" : "<unnamed>";
}

bool run_catching_panics(const std::function<void()>& body) {
  try {
    body();
    return true;
  } catch (const PanicUnwind&) {
    return false;
  } catch (const std::exception& e) {
    report_panic(PanicInfo{e.what(), "<unknown>", 0, 0, current_thread_name()});
    return false;
  } catch (...) {
    report_panic(PanicInfo{std::nullopt, "<unknown>", 0, 0, current_thread_name()});  // no text payload
    return false;
  }
}

std::thread spawn_thread(std::string name, std::function<void()> body) {
  return std::thread([name = std::move(name), body = std::move(body)] {
    std::optional<NamedThreadScope> named;
    if (!name.empty()) named.emplace(name);
    run_catching_panics(body);
  });
}


namespace {
std::mutex next_start_mutex;
std::optional<std::string> next_start_failure;
unsigned starts_before_failure = 0;
}  // namespace

void fail_next_thread_start(std::string system_text, unsigned let_through) {
  std::lock_guard g(next_start_mutex);
  next_start_failure = std::move(system_text);
  starts_before_failure = let_through;
}

Result<std::thread> try_spawn_thread(std::string name, std::function<void()> body) {
  {
    std::lock_guard g(next_start_mutex);
    if (next_start_failure && starts_before_failure > 0) --starts_before_failure;
    else if (next_start_failure) return fail(*std::exchange(next_start_failure, std::nullopt));
  }
  try {
    return spawn_thread(std::move(name), std::move(body));
  } catch (const std::system_error& e) {
    return fail(e.code().message());
  }
}

namespace {
// `body`, held back until `opened` is set. It spins rather than waits on a fresh mutex: mingw-w64's
// threads set a mutex up on its first use, and two threads doing that at once can crash them.
std::function<void()> gated(std::shared_ptr<std::atomic<bool>> opened, std::function<void()> body) {
  return [opened = std::move(opened), body = std::move(body)] {
    while (!opened->load(std::memory_order_acquire)) std::this_thread::yield();
    body();
  };
}
}  // namespace

void spawn_detached(std::string name, std::function<void()> body) {
  auto opened = std::make_shared<std::atomic<bool>>(false);
  auto thread = spawn_thread(std::move(name), gated(opened, std::move(body)));
  thread.detach();
  opened->store(true, std::memory_order_release);
}

Result<void> try_spawn_detached(std::string name, std::function<void()> body) {
  auto opened = std::make_shared<std::atomic<bool>>(false);
  auto thread = RUVA_TRY(try_spawn_thread(std::move(name), gated(opened, std::move(body))));
  thread.detach();
  opened->store(true, std::memory_order_release);
  return {};
}

std::size_t current_thread_stack_size() {
#ifdef _WIN32
  ULONG_PTR low = 0, high = 0;
  ::GetCurrentThreadStackLimits(&low, &high);
  return static_cast<std::size_t>(high - low);
#else
  pthread_attr_t attr;
  std::size_t size = 0;
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return 0;
  ::pthread_attr_getstacksize(&attr, &size);
  ::pthread_attr_destroy(&attr);
  return size;
#endif
}

namespace {
struct StackThreadCall {
  const std::function<void()>* body;
  bool ok = false;
};

void* stack_thread_entry(void* arg) {
  auto* call = static_cast<StackThreadCall*>(arg);
  call->ok = run_catching_panics(*call->body);
  return nullptr;
}
}  // namespace

std::expected<void, StackThreadError> run_on_stack_thread(std::size_t stack_bytes,
                                                          const std::function<void()>& body) {
#ifdef _WIN32
  // Windows threads take their stack size as 32 bits: a larger one would be cut, not refused.
  if (stack_bytes > UINT_MAX) return std::unexpected(StackThreadError::CreateFailed);
#endif
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return std::unexpected(StackThreadError::CreateFailed);
  StackThreadCall call{&body};
  pthread_t thread;
  bool created = ::pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                 ::pthread_create(&thread, &attr, stack_thread_entry, &call) == 0;
  ::pthread_attr_destroy(&attr);
  if (!created) return std::unexpected(StackThreadError::CreateFailed);
  ::pthread_join(thread, nullptr);
  if (!call.ok) return std::unexpected(StackThreadError::Panicked);
  return {};
}

}  // namespace ruva::util
