// Start-up, second start, first paint and memory of the real program (the built ruva-di binary),
// each on a fresh profile whose settings point at a loopback provider (onboarding done):
// - cold starts: process start -> the hidden controller page loaded (the page's own navigation
//   timing) and -> the chat window mapped (the X server's MapNotify); the chat page's first
//   contentful paint in WebKitGTK;
// - a start with --hidden: PSS of the program and every process below it once idle; then second
//   starts with --new-chat: start -> the second process's exit after forwarding and -> the new
//   chat window mapped; PSS with one chat; PSS after a 2 MiB answer in that chat;
// - scripts/bootstrap.sh when nothing is missing.
// The program talks to a driver socket of ours (RUVA_TEST_DRIVER, proving the key we gave it) only
// so pages can be read.
// PSS shares each page among the processes that map it, so other programs on the machine that map
// the same libraries (another instance, a browser) make the figures smaller: read them on a quiet
// machine. Without a display it runs itself again under xvfb-run.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/generated_context.hpp"
#include "app/run.hpp"
#include "fw/test_driver/driver_key.hpp"
#include "bench_support.hpp"
#include "loopback_provider.hpp"
#include "util/json.hpp"

// Last: its macros (Success, None, Status...) would break the headers above.
#include <X11/Xlib.h>

extern char** environ;

using namespace ruva;
using namespace ruva::bench;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kColdStarts = 5;
constexpr int kSecondStarts = 5;
constexpr const char* kTwoMiBQuestion = "A long answer in prose";

// The program measured: the one built beside this benchmark, or the file named by the first argument
// (another build, for a before-and-after).
std::string program_file = RUVA_DI_EXE;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// ---- processes -----------------------------------------------------------------------------

std::vector<int> process_tree(int root) {
  std::vector<int> all;
  if (DIR* d = opendir("/proc")) {
    while (auto* e = readdir(d))
      if (int pid = std::atoi(e->d_name); pid > 0) all.push_back(pid);
    closedir(d);
  }
  std::set<int> tree = {root};
  for (bool grew = true; grew;) {
    grew = false;
    for (int pid : all)
      if (!tree.contains(pid) && tree.contains(parent_of(pid))) grew = tree.insert(pid).second || grew;
  }
  return {tree.begin(), tree.end()};
}

std::string command_name(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// CPU time of the whole tree, in clock ticks.
long long cpu_ticks(int root) {
  long long ticks = 0;
  for (int pid : process_tree(root)) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    for (int i = 0; i < 11; ++i) rest >> field;
    long long utime = 0, stime = 0;
    rest >> utime >> stime;
    ticks += utime + stime;
  }
  return ticks;
}

// Waits until the tree has used under 2% of one core over half a second (at most 15 s).
void settle(int root) {
  const long long per_second = sysconf(_SC_CLK_TCK);
  for (int i = 0; i < 30; ++i) {
    long long before = cpu_ticks(root);
    std::this_thread::sleep_for(500ms);
    if ((cpu_ticks(root) - before) * 100 < per_second) return;
  }
}

// PSS of every process of the program, summed and by kind.
void print_pss(const char* metric, int root) {
  long total = 0, private_total = 0;
  std::map<std::string, long> by_kind;
  for (int pid : process_tree(root)) {
    auto m = memory_of(pid);
    long kib = m.pss_kib;
    total += kib;
    private_total += m.private_kib;
    std::string name = command_name(pid);
    std::string kind = pid == root                       ? "backend"
                       : name.find("WebKitWebProces") == 0 ? "web"
                       : name.find("WebKitNetworkPr") == 0 ? "network"
                                                         : name;
    by_kind[kind] += kib;
  }
  std::printf("%s: %.1f MiB\n", metric, total / 1024.0);
  std::printf("%s_private_part: %.1f MiB\n", metric, private_total / 1024.0);
  for (const auto& [kind, kib] : by_kind) std::printf("%s_%s: %.1f MiB\n", metric, kind.c_str(), kib / 1024.0);
}

// ---- the program's profile and processes ---------------------------------------------------

struct Profile {
  std::filesystem::path home;
  std::vector<std::string> env;

  explicit Profile(int provider_port) {
    char dir[] = "/tmp/ruva-bench-startup-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    home = dir;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (v.starts_with("XDG_") || v.starts_with("WEBKIT_") || v.starts_with("RUVA_") || v.starts_with("DBUS_") ||
          v.starts_with("WAYLAND_") || v.starts_with("HOME="))
        continue;
      env.emplace_back(v);
    }
    env.push_back("HOME=" + home.string());
    for (auto [name, sub] : {std::pair{"XDG_CONFIG_HOME", ".config"}, {"XDG_DATA_HOME", ".local/share"},
                             {"XDG_CACHE_HOME", ".cache"}, {"XDG_RUNTIME_DIR", "run"}}) {
      std::filesystem::create_directories(home / sub);
      env.push_back(std::string(name) + "=" + (home / sub).string());
    }
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    auto identifier = app::evaluate_generated_context(app::generated_context).identifier;
    // The roaming data folder: XDG_CONFIG_HOME on Linux.
    write_settings(home / ".config" / identifier, provider_port);
  }
  ~Profile() {
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
};

pid_t spawn(const Profile& profile, const std::vector<std::string>& args, const std::vector<std::string>& driver_env = {}) {
  std::vector<std::string> env = profile.env;
  env.insert(env.end(), driver_env.begin(), driver_env.end());
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = program_file;
  argv.push_back(exe.data());
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string log = (profile.home / "program.log").string();
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for a process to end; false when it did not within the time.
bool wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(200us);
  }
  return false;
}

// ---- the driver channel: one JSON request per line, one answer per line ---------------------

class Driver {
 public:
  explicit Driver(const std::filesystem::path& path) : path_(path.string()), key_(*fw::new_test_driver_key()) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener_, 2) != 0)
      std::abort();
  }
  ~Driver() {
    if (channel_ >= 0) close(channel_);
    close(listener_);
  }
  // The variables that name the channel to the program and give it the key.
  std::vector<std::string> environment() const {
    return {"RUVA_TEST_DRIVER=" + path_, std::string(fw::kTestDriverKeyVariable) + "=" + key_};
  }

  // Takes the program's connection and answers its challenge.
  bool accept_program(int timeout_ms) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return false;
    channel_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (channel_ < 0) return false;
    auto challenge = read_line(Clock::now() + std::chrono::milliseconds(timeout_ms));
    auto answer = challenge ? fw::answer_driver_challenge(key_, *challenge) : util::fail("no challenge");
    return answer && write(channel_, answer->data(), answer->size()) == static_cast<ssize_t>(answer->size());
  }

  // The answer's value, or nothing on an error answer or after the time.
  std::optional<util::Json> request(util::Json request, int timeout_ms = 30'000) {
    if (channel_ < 0) return std::nullopt;
    int id = ++next_id_;
    request["id"] = id;
    std::string line = util::to_json_text(request) + "\n";
    if (write(channel_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return std::nullopt;
    auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (auto text = read_line(until)) {
      auto answer = util::parse_json(*text);
      if (!answer || !answer->is_object() || answer->value("id", 0) != id) continue;
      if (!answer->value("ok", false)) return std::nullopt;
      return answer->value("value", util::Json());
    }
    return std::nullopt;
  }

  util::Json windows() { return request({{"op", "windows"}}).value_or(util::Json::object()); }
  std::optional<util::Json> script(const std::string& label, const std::string& body, int timeout_ms = 30'000) {
    return request({{"op", "script"}, {"label", label}, {"body", body}}, timeout_ms);
  }

 private:
  // The next line from the program (without its newline), or nothing after the time.
  std::optional<std::string> read_line(Clock::time_point until) {
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
      pollfd p{channel_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) != 1) return std::nullopt;
      char chunk[65536];
      ssize_t n = read(channel_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  std::string path_;
  std::string key_;
  int listener_ = -1;
  int channel_ = -1;
  int next_id_ = 0;
  std::string buffer_;
};

// ---- the X server: when a top-level window is mapped --------------------------------------

class MapWatch {
 public:
  MapWatch() : display_(XOpenDisplay(nullptr)) {
    if (!display_) std::abort();
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XFlush(display_);
  }
  ~MapWatch() { XCloseDisplay(display_); }

  // Forgets every map the server reported so far.
  void drain() {
    XSync(display_, False);
    while (XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
    }
  }

  // The next top-level window mapped (menus and tooltips are override-redirect and skipped), with
  // when this process saw it.
  std::optional<std::pair<unsigned long, Clock::time_point>> next_map(std::chrono::milliseconds limit) {
    auto until = Clock::now() + limit;
    int fd = ConnectionNumber(display_);
    for (;;) {
      while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        if (e.type == MapNotify && !e.xmap.override_redirect) return std::pair{e.xmap.window, Clock::now()};
      }
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
      pollfd p{fd, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) < 0) return std::nullopt;
    }
  }

 private:
  Display* display_;
};

// The label of the program's window with this X window, once the driver lists it.
std::string label_of(Driver& driver, unsigned long xid) {
  for (int i = 0; i < 200; ++i) {
    auto windows = driver.windows();
    for (const auto& [label, w] : windows.items())
      if (w.value("xid", 0ul) == xid) return label;
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

// The page's load event and, when asked, its first contentful paint, in ms since the page's time
// origin, and the time origin (ms since the epoch). Events, not polling: a hidden page's timers are
// throttled to one a second.
const char* kPageTiming = R"(
  const nav = () => performance.getEntriesByType('navigation')[0];
  if (!(nav()?.loadEventEnd > 0))
    await new Promise((r) => addEventListener('load', () => setTimeout(r, 0), { once: true }));
  let paint = null;
  if (WANT_PAINT) {
    const find = () => performance.getEntriesByName('first-contentful-paint')[0]?.startTime;
    paint = find() ?? await new Promise((resolve) => {
      new PerformanceObserver(() => find() !== undefined && resolve(find())).observe({ type: 'paint', buffered: true });
      setTimeout(() => resolve(null), 10000);
    });
  }
  return { origin: performance.timeOrigin, load: nav()?.loadEventEnd ?? null, paint, url: location.href };
)";

std::optional<util::Json> page_timing(Driver& driver, const std::string& label, bool want_paint) {
  auto body = with(kPageTiming, {{"WANT_PAINT", want_paint ? "true" : "false"}});
  // Before the page's document is committed the script can run in the blank one; ask again then.
  for (int i = 0; i < 500; ++i) {
    auto timing = driver.script(label, body);
    if (timing && timing->is_object() && (*timing)["load"].is_number() &&
        !(*timing)["url"].get<std::string>().starts_with("about:"))
      return timing;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

double epoch_ms(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

void quit(const Profile& profile, pid_t pid) {
  pid_t quitter = spawn(profile, {"--quit"});
  if (quitter > 0) wait_exit(quitter, 15s);
  if (!wait_exit(pid, 15s)) {
    for (int child : process_tree(pid)) kill(child, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

void print_median(const char* metric, const std::vector<double>& values) {
  if (values.empty()) std::printf("%s: not measured\n", metric);
  else std::printf("%s: %.1f ms\n", metric, median(values));
}

// Cold starts: controller loaded, chat mapped, the chat page's first paint.
void cold_starts(const Provider& provider, MapWatch& maps) {
  std::vector<double> controller, chat, paint;
  for (int run = 0; run < kColdStarts; ++run) {
    Profile profile(provider.port);
    Driver driver(profile.home / "driver.sock");
    maps.drain();
    auto started_wall = std::chrono::system_clock::now();
    auto started = Clock::now();
    pid_t pid = spawn(profile, {}, driver.environment());
    auto mapped = maps.next_map(30s);
    if (!driver.accept_program(30'000) || !mapped) {
      std::fprintf(stderr, "cold start %d: %s\n", run, mapped ? "the program never connected" : "no window was mapped");
      quit(profile, pid);
      continue;
    }
    chat.push_back(ms_between(started, mapped->second));
    if (auto t = page_timing(driver, "main", false))
      controller.push_back((*t)["origin"].get<double>() + (*t)["load"].get<double>() - epoch_ms(started_wall));
    if (auto label = label_of(driver, mapped->first); !label.empty())
      if (auto t = page_timing(driver, label, true); t && (*t)["paint"].is_number()) paint.push_back((*t)["paint"].get<double>());
    quit(profile, pid);
  }
  print_median("start_to_controller_loaded", controller);
  print_median("start_to_chat_visible", chat);
  print_median("chat_first_paint_median_webkitgtk", paint);
}

// A start in the background, then second starts, and the memory on the way.
void second_starts(Provider& provider, MapWatch& maps) {
  Profile profile(provider.port);
  Driver driver(profile.home / "driver.sock");
  pid_t pid = spawn(profile, {"--hidden"}, driver.environment());
  if (!driver.accept_program(30'000) || !page_timing(driver, "main", false)) {
    std::fprintf(stderr, "the hidden start never loaded its controller page\n");
    quit(profile, pid);
    return;
  }
  settle(pid);
  print_pss("pss_all_processes_idle_hidden", pid);

  std::vector<double> forward, visible, paint;
  std::string first_chat;
  for (int run = 0; run < kSecondStarts; ++run) {
    maps.drain();
    auto started = Clock::now();
    pid_t second = spawn(profile, {"--new-chat"});
    bool exited = wait_exit(second, 30s);
    auto exited_at = Clock::now();
    auto mapped = maps.next_map(30s);
    if (!exited || !mapped) {
      std::fprintf(stderr, "second start %d: %s\n", run, exited ? "no chat window was mapped" : "it never exited");
      if (!exited) kill(second, SIGKILL), waitpid(second, nullptr, 0);
      continue;
    }
    forward.push_back(ms_between(started, exited_at));
    visible.push_back(ms_between(started, mapped->second));
    auto label = label_of(driver, mapped->first);
    if (auto t = label.empty() ? std::nullopt : page_timing(driver, label, true); t && (*t)["paint"].is_number())
      paint.push_back((*t)["paint"].get<double>());
    if (run == 0 && !label.empty()) {
      first_chat = label;
      settle(pid);
      print_pss("pss_all_processes_one_chat", pid);
    }
  }
  print_median("second_start_forward", forward);
  print_median("second_start_to_chat_visible", visible);
  print_median("chat_first_paint_median_webkitgtk_warm", paint);

  if (first_chat.empty()) {
    std::printf("pss_after_2mb_answer: not measured\n");
  } else {
    auto asked = driver.script(first_chat, with(kAsk, {{"QUESTION", quoted(kTwoMiBQuestion)}}));
    auto shown = asked == util::Json(true)
                     ? driver.script(first_chat, with(kWaitWhole, {{"END_MARK", quoted(kEndMark)}, {"WAIT_MS", std::to_string(kLongAnswerWaitMs)}}),
                                     kLongAnswerWaitMs + 10'000)
                     : std::nullopt;
    if (shown && shown->is_object() && (*shown)["shown"].is_number()) {
      settle(pid);
      print_pss("pss_after_2mb_answer", pid);
    } else {
      std::printf("pss_after_2mb_answer: the answer was not shown\n");
      std::fprintf(stderr, "asked: %s; state: %s\n", asked ? util::to_json_text(*asked).c_str() : "no answer",
                   shown ? util::to_json_text(*shown).c_str() : "no answer");
    }
  }
  quit(profile, pid);
}

void bootstrap_noop() {
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) {
    auto started = Clock::now();
    if (std::system(RUVA_SOURCE_DIR "/scripts/bootstrap.sh >/dev/null") != 0) {
      std::printf("bootstrap_noop: bootstrap failed\n");
      return;
    }
    runs.push_back(ms_between(started, Clock::now()));
  }
  print_median("bootstrap_noop", runs);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", argv[0], argc > 1 ? argv[1] : nullptr, nullptr);
    std::perror("xvfb-run");
    return 1;
  }
  if (argc > 1) program_file = argv[1];
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  Provider provider;
  {
    std::lock_guard g(provider.mutex);
    provider.answers[kTwoMiBQuestion] = deltas_of(prose_answer());
  }
  provider.start();
  MapWatch maps;

  bootstrap_noop();
  cold_starts(provider, maps);
  second_starts(provider, maps);
  std::printf("load_average_1min: %s load\n", load_average().c_str());
  provider.server.stop();
  provider.thread.join();
  return 0;
}
