// The whole program on real windows (run on an X server of its own): the application as the program puts it
// together, with the embedded pages in WebKitGTK webviews. Page scripts are run in the real pages
// and talk to the back-end through the same channel the pages use. The event loop owns the main
// thread; the tests run on a second thread and wait for answers with bounded waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/generated_context.hpp"
#include "app/run.hpp"
#include "app/window_opener.hpp"
#include "capture/image/image.hpp"
#include "core/app_state.hpp"
#include "core/window_actions.hpp"
#include "fw/gtk/embedded_pages.hpp"
#include "fw/gtk/gtk_backend.hpp"
#include "fw/test_driver/driver_channel.hpp"
#include "fw/test_driver/driver_key.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"
#include "win32/sim/simwin.hpp"

#include "e2e/snapshot.hpp"
#include "support/source_dir.hpp"

using namespace ruva;

namespace {

using namespace std::chrono_literals;

struct Program {
  fw::App* app = nullptr;
  fw::gtk::GtkBackend* backend = nullptr;
  win32::sim::SimWin* desktop = nullptr;
  std::mutex mutex;
  std::map<std::string, std::shared_future<void>> loaded_futures, mapped_futures, destroyed_futures;
  std::map<std::string, std::shared_ptr<std::promise<void>>> loaded, mapped, destroyed;

  // The first time `label`'s page finished loading / its window was first mapped (shown) / destroyed.
  std::shared_future<void> page_loaded(const std::string& label) { return moment(loaded, loaded_futures, label); }
  std::shared_future<void> window_mapped(const std::string& label) { return moment(mapped, mapped_futures, label); }
  std::shared_future<void> window_destroyed(const std::string& label) {
    return moment(destroyed, destroyed_futures, label);
  }
  // A window built again under a label already seen: its moments start over.
  void forget(const std::string& label) {
    std::lock_guard g(mutex);
    for (auto* promises : {&loaded, &mapped, &destroyed}) promises->erase(label);
    for (auto* futures : {&loaded_futures, &mapped_futures, &destroyed_futures}) futures->erase(label);
  }
  void mark_loaded(const std::string& label) { mark(loaded, loaded_futures, label); }
  void mark_mapped(const std::string& label) { mark(mapped, mapped_futures, label); }
  void mark_destroyed(const std::string& label) { mark(destroyed, destroyed_futures, label); }

  std::shared_future<void> moment(std::map<std::string, std::shared_ptr<std::promise<void>>>& promises,
                                  std::map<std::string, std::shared_future<void>>& futures, const std::string& label) {
    std::lock_guard g(mutex);
    auto& p = promises[label];
    if (!p) {
      p = std::make_shared<std::promise<void>>();
      futures[label] = p->get_future().share();
    }
    return futures[label];
  }
  void mark(std::map<std::string, std::shared_ptr<std::promise<void>>>& promises,
            std::map<std::string, std::shared_future<void>>& futures, const std::string& label) {
    moment(promises, futures, label);
    std::lock_guard g(mutex);
    try {
      promises[label]->set_value();
    } catch (const std::future_error&) {  // a reload
    }
  }

  // The folder the pages' downloads are saved to, and the path of the next finished download.
  std::filesystem::path downloads;
  std::shared_ptr<std::promise<std::string>> download;
  std::future<std::string> next_download() {
    std::lock_guard g(mutex);
    download = std::make_shared<std::promise<std::string>>();
    return download->get_future();
  }
  void mark_downloaded(const std::string& path) {
    std::lock_guard g(mutex);
    if (download) download->set_value(path);
    download.reset();
  }

  // Runs an async function body in the page of `label`; its value comes back as JSON text.
  util::Result<std::string> js(const std::string& label, const std::string& body) {
    return testing_support::run_page_script(*app, *backend, label, body);
  }

  // Posts one message through the page's channel and answers the reply text.
  std::string post(const std::string& label, const std::string& message_js) {
    auto r = js(label, "return await window.__RUVA_FW__.post(" + message_js + ");");
    if (!r) return "script failed: " + r.error();
    auto text = util::parse_json(*r);
    return text && text->is_string() ? text->get<std::string>() : "unexpected: " + *r;
  }
};

Program program;

void open_chat(const std::string& label) {
  if (program.app->window(label)) return;
  auto loaded = program.page_loaded(label);
  fw::WindowConfig chat;
  chat.label = label;
  chat.url = "index.html";
  chat.title = "Vexo";
  chat.width = 420;
  chat.height = 640;
  chat.decorations = false;
  chat.visible = true;
  ASSERT_TRUE(program.app->create_window(chat));
  ASSERT_EQ(loaded.wait_for(30s), std::future_status::ready);
}

// The lines a shell command prints.
std::vector<std::string> output_lines(const std::string& command) {
  std::vector<std::string> lines;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[256] = {};
    while (fgets(line, sizeof line, pipe)) {
      lines.emplace_back(line);
      while (!lines.back().empty() && lines.back().back() == '\n') lines.back().pop_back();
    }
    pclose(pipe);
  }
  return lines;
}

// Saves what the window of `label` shows as test-artifacts/<name>.
void save_snapshot(const std::string& label, const std::string& name) {
  testing_support::save_snapshot(*program.app, *program.backend, label,
                                 std::filesystem::path(testing_support::source_dir()) / "test-artifacts" / name);
}

// The simulated monitors the overlay tests capture: a primary 320 × 200 at 96 DPI and, left of
// it, 480 × 300 at 144 DPI.
void add_overlay_monitors() {
  static bool added = false;
  if (added) return;
  added = true;
  auto& os = *program.desktop;
  os.add_monitor({.x = 0, .y = 0, .width = 320, .height = 200, .dpi = 96});
  os.add_monitor({.x = -480, .y = 0, .width = 480, .height = 300, .dpi = 144});
}

// The overlay windows of the two monitors, watched from before they are opened.
struct OverlayWindows {
  std::vector<std::string> labels{"overlay-65537", "overlay-65539"};
  std::vector<std::shared_future<void>> loaded, destroyed;
  OverlayWindows() {
    for (const auto& label : labels) {
      program.forget(label);
      loaded.push_back(program.page_loaded(label));
      destroyed.push_back(program.window_destroyed(label));
    }
  }
  void wait_until_loaded() {
    for (std::size_t i = 0; i < labels.size(); ++i)
      ASSERT_EQ(loaded[i].wait_for(30s), std::future_status::ready) << labels[i];
  }
  void wait_until_destroyed() {
    for (std::size_t i = 0; i < labels.size(); ++i)
      ASSERT_EQ(destroyed[i].wait_for(30s), std::future_status::ready) << labels[i];
  }
};

// From now on the page of `label` keeps the "screenshot-region-selected" payloads it receives in
// window.__regions (emptied here).
void collect_regions(const std::string& label) {
  auto listening = program.js(label, R"(
    window.__regions = [];
    if (window.__regionsHeard) return true;
    window.__regionsHeard = true;
    const ch = window.__RUVA_FW__;
    const previous = ch.receive;
    ch.receive = (text) => {
      const m = JSON.parse(text);
      if (m.event === 'screenshot-region-selected') window.__regions.push(m.payload);
      if (previous) previous(text);
    };
    return await ch.post(JSON.stringify({ id: 30, cmd: 'plugin:event|listen',
                                          args: { event: 'screenshot-region-selected' } }));
  )");
  ASSERT_TRUE(listening) << listening.error();
}

// The payloads collected so far, as JSON text, once there is one (or an empty list after a while).
std::string collected_regions(const std::string& label) {
  auto regions = program.js(label, R"(
    for (let i = 0; i < 200 && window.__regions.length === 0; i += 1)
      await new Promise((r) => requestAnimationFrame(r));
    return window.__regions;
  )");
  return regions ? *regions : "script failed: " + regions.error();
}

// Runs first: its window is the "chat-1" the later tests use.
TEST(RealWindows, TheOpenerBuildsAHiddenChatWindowThatAShowRequestShows) {
  ASSERT_EQ(program.page_loaded("main").wait_for(30s), std::future_status::ready);
  auto label = app::open_chat_window(*program.app);
  ASSERT_EQ(label, "chat-1");
  ASSERT_EQ(program.page_loaded(label).wait_for(30s), std::future_status::ready);
  auto built = program.app->window(label);
  ASSERT_TRUE(built);
  EXPECT_TRUE(built->config.url.starts_with("index.html?startup_ms="));
  EXPECT_FALSE(built->visible);
  auto mapped = program.window_mapped(label);
  EXPECT_NE(mapped.wait_for(0s), std::future_status::ready);  // its page runs, its window is not shown

  ASSERT_TRUE(core::queue_show_window(*program.app, label));
  ASSERT_EQ(mapped.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(program.app->window(label)->visible);
}

TEST(RealWindows, CommandsFromTheControllerAndAChatWindowPassTheGate) {
  ASSERT_EQ(program.page_loaded("main").wait_for(30s), std::future_status::ready);
  open_chat("chat-1");
  EXPECT_EQ(program.post("main", R"('{"id":1,"cmd":"permission_statuses","args":{}}')"),
            R"({"id":1,"ok":true,"result":[]})");
  EXPECT_EQ(program.post("chat-1", R"('{"id":2,"cmd":"take_pending_startup","args":{}}')"),
            R"({"id":2,"ok":true,"result":null})");
  // An overlay-only command from a chat window: the window gate's own text.
  EXPECT_EQ(program.post("chat-1", R"('{"id":3,"cmd":"report_region","args":{"pngBase64":null}}')"),
            R"j({"id":3,"ok":false,"error":"Fenster-Gate: chat-1 darf diesen Command nicht aufrufen (OverlayOnly)"})j");
  // The label is the window's own: a label in the message changes nothing.
  EXPECT_EQ(program.post("chat-1", R"('{"id":4,"label":"overlay-1","cmd":"report_region","args":{"pngBase64":null}}')"),
            R"j({"id":4,"ok":false,"error":"Fenster-Gate: chat-1 darf diesen Command nicht aufrufen (OverlayOnly)"})j");
  // A framework command outside the chat windows' grants.
  EXPECT_EQ(program.post("chat-1", R"('{"id":5,"cmd":"plugin:webview|create_webview_window","args":{}}')"),
            R"({"id":5,"ok":false,"error":"plugin:webview|create_webview_window not allowed for window chat-1"})");
}

TEST(RealWindows, EventsReachAPageOnlyAfterItListensWithTheirKeyOrder) {
  open_chat("chat-1");
  auto setup = program.js("chat-1", R"(
    const ch = window.__RUVA_FW__;
    window.__seen = [];
    const previous = ch.receive;
    ch.receive = (text) => { window.__seen.push(text); if (previous) previous(text); };
    return await ch.post(JSON.stringify({ id: 90, cmd: 'plugin:event|listen', args: { event: 'e2e-ping' } }));
  )");
  ASSERT_TRUE(setup) << setup.error();
  program.app->emit("e2e-unheard", "1");
  program.app->emit("e2e-ping", R"({"b":1,"a":[2,3]})");
  auto seen = program.js("chat-1", R"(
    for (let i = 0; i < 200 && !window.__seen.some((t) => t.includes('e2e-ping')); i += 1)
      await new Promise((r) => requestAnimationFrame(r));
    return window.__seen.filter((t) => t.startsWith('{"event"'));
  )");
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(*seen, R"(["{\"event\":\"e2e-ping\",\"payload\":{\"b\":1,\"a\":[2,3]}}"])");
}

TEST(RealWindows, InlineScriptsAreBlockedByTheContentSecurityPolicy) {
  open_chat("chat-1");
  auto blocked = program.js("chat-1", R"(
    const violation = new Promise((resolve) =>
      document.addEventListener('securitypolicyviolation', (e) => resolve(e.effectiveDirective), { once: true }));
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.head.appendChild(s);
    const directive = await violation;
    return JSON.stringify({ ran: window.__inlineRan === true, directive });
  )");
  ASSERT_TRUE(blocked) << blocked.error();
  EXPECT_EQ(*blocked, R"("{\"ran\":false,\"directive\":\"script-src-elem\"}")");
}

// The fonts come from the embedded files through the page's own scheme, which the CSP's 'self' admits.
TEST(RealWindows, PagesSetTheirTextInTheBundledRobotoUnderTheContentSecurityPolicy) {
  open_chat("chat-1");
  auto fonts = program.js("chat-1", R"(
    const load = async (font) =>
      (await document.fonts.load(font, 'Hallo')).map((f) => `${f.family}/${f.style}/${f.status}`).join();
    const code = document.body.appendChild(document.createElement('code'));
    const used = [getComputedStyle(document.body).fontFamily, getComputedStyle(code).fontFamily]
      .map((family) => family.split(',')[0].replaceAll('"', ''));
    code.remove();
    return [...used, await load('16px "Roboto Variable"'), await load('italic 16px "Roboto Variable"'),
            await load('16px "Roboto Mono Variable"')];
  )");
  ASSERT_TRUE(fonts) << fonts.error();
  EXPECT_EQ(*fonts, R"(["Roboto Variable","Roboto Mono Variable","Roboto Variable/normal/loaded",)"
                    R"("Roboto Variable/italic/loaded","Roboto Mono Variable/normal/loaded"])");
}

// Copying a chat from the history loads it first: the write comes after a command's answer, no
// longer inside the click (a script run here starts as one, the command's answer ends it).
TEST(RealWindows, APageWritesTheClipboardAfterACommandsAnswer) {
  open_chat("chat-1");
  auto copied = program.js("chat-1", R"(
    await window.__RUVA_FW__.post(JSON.stringify({ id: 11, cmd: 'permission_statuses', args: {} }));
    try {
      await navigator.clipboard.writeText('Copied after an answer');
    } catch (error) {
      return String(error);
    }
    return await navigator.clipboard.readText();
  )");
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(*copied, R"("Copied after an answer")");
}

TEST(RealWindows, BadMessagesGetAnErrorTextAndTheProgramGoesOn) {
  open_chat("chat-1");
  EXPECT_TRUE(program.post("chat-1", "'{bad'").starts_with(R"({"id":null,"ok":false,"error":"malformed message: )"));
  EXPECT_EQ(program.post("chat-1", R"('{"id":7,"cmd":"no_such_command","args":{}}')"),
            R"({"id":7,"ok":false,"error":"command no_such_command not found"})");
  EXPECT_EQ(program.post("chat-1", "'{\"id\":8,\"cmd\":\"x\",\"args\":{\"t\":\"' + 'x'.repeat(33554432) + '\"}}'"),
            R"({"id":8,"ok":false,"error":"message too large: 33554466 bytes, at most 33554432"})");
  EXPECT_EQ(program.post("chat-1", R"('{"id":9,"cmd":"permission_statuses","args":{}}')"),
            R"({"id":9,"ok":true,"result":[]})");
}

// A frame inside the page (here an about:blank one the page adds) reaches the page channel's
// handler too; it must not speak for the window. The window's own page still does.
TEST(RealWindows, AFrameInsideThePageIsNotAnsweredUnderTheWindowsLabel) {
  open_chat("chat-1");
  std::mutex mutex;
  std::vector<std::string> heard;
  auto listener = program.app->listen("e2e-from-frame", [&](const std::string& payload) {
    std::lock_guard g(mutex);
    heard.push_back(payload);
  });
  auto r = program.js("chat-1", R"(
    const frame = document.createElement('iframe');
    frame.src = 'about:blank';
    document.body.appendChild(frame);
    const handler = frame.contentWindow.webkit && frame.contentWindow.webkit.messageHandlers.ruva;
    let fromFrame = 'the frame has no handler';
    if (handler) {
      try {
        fromFrame = 'answered: ' + await handler.postMessage(JSON.stringify(
            { id: 51, cmd: 'plugin:event|emit', args: { event: 'e2e-from-frame', payload: 1 } }));
      } catch (error) {
        fromFrame = 'refused: ' + error.message;
      }
    }
    frame.remove();
    const fromPage = await window.__RUVA_FW__.post(JSON.stringify(
        { id: 52, cmd: 'plugin:event|emit', args: { event: 'e2e-from-frame', payload: 2 } }));
    return [fromFrame, fromPage];
  )");
  program.app->unlisten(listener);
  ASSERT_TRUE(r) << r.error();
  auto answers = util::parse_json(*r);
  ASSERT_TRUE(answers && answers->is_array()) << *r;
  EXPECT_EQ((*answers)[0], "refused: the page channel answers only the window's own page");
  EXPECT_EQ((*answers)[1], R"({"id":52,"ok":true,"result":null})");
  std::lock_guard g(mutex);
  EXPECT_EQ(heard, std::vector<std::string>{"2"});
}

// The region-selection overlays on two simulated monitors, driven through the overlay windows'
// own channel (their page's selection UI is not part of this test).
TEST(RealWindows, OverlaysOpenPerMonitorServeTheirImageAndDeliverTheRegionToTheChatWindow) {
  open_chat("chat-1");
  add_overlay_monitors();
  auto& os = *program.desktop;
  os.fill_screen(-480, 0, 480, 300, {.b = 0x33, .g = 0x66, .r = 0x99, .a = 0xff});
  OverlayWindows overlays;
  collect_regions("chat-1");

  EXPECT_EQ(program.post("chat-1", R"('{"id":31,"cmd":"open_overlays","args":{}}')"),
            R"({"id":31,"ok":true,"result":[{"id":"65537","x":0,"y":0,"width":320,"height":200,"scaleFactor":1.0},)"
            R"({"id":"65539","x":-480,"y":0,"width":480,"height":300,"scaleFactor":1.5}]})");
  overlays.wait_until_loaded();
  if (HasFatalFailure()) return;
  for (const auto& label : overlays.labels) {
    auto built = program.app->window(label);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->config.url, "overlay.html?overlay=" + label.substr(8));
    EXPECT_FALSE(built->config.decorations);
    EXPECT_TRUE(built->config.transparent);
    EXPECT_TRUE(built->config.always_on_top);
    EXPECT_FALSE(built->config.resizable);
    EXPECT_TRUE(built->config.skip_taskbar);
  }
  EXPECT_EQ(program.app->window("overlay-65539")->config.width, 320.0);  // 480 at scale 1.5

  // Each overlay page fetches its own monitor's frozen image as raw bytes.
  auto reply = util::parse_json(program.post("overlay-65539", R"('{"id":32,"cmd":"get_overlay_image","args":{"id":"65539"}}')"));
  ASSERT_TRUE(reply && reply->contains("raw")) << (reply ? util::to_json_text(*reply) : reply.error());
  auto png = util::base64_decode((*reply)["raw"].get<std::string>());
  ASSERT_TRUE(png);
  auto image = capture::image::decode(*png, {});
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 480u);
  EXPECT_EQ(image->height, 300u);
  EXPECT_EQ(image->pixels.data()[0], 0x99);  // red first: RGBA

  EXPECT_EQ(program.post("overlay-65537", R"('{"id":33,"cmd":"report_region","args":{"pngBase64":"iVBORw0KGgo="}}')"),
            R"({"id":33,"ok":true,"result":null})");
  overlays.wait_until_destroyed();
  if (HasFatalFailure()) return;
  EXPECT_EQ(collected_regions("chat-1"), R"(["iVBORw0KGgo="])");
  EXPECT_FALSE(program.app->window("overlay-65537"));
  EXPECT_FALSE(program.app->window("overlay-65539"));
}

// The overlay page itself: its frozen image, a region dragged with real X pointer events, and
// the cut-out reaching the chat window that opened the overlays.
TEST(RealWindows, ARegionDrawnOnTheOverlayPageReachesTheChatWindowAsThePngOfThatRegion) {
  open_chat("chat-1");
  add_overlay_monitors();
  auto& os = *program.desktop;
  os.fill_screen(0, 0, 320, 200, {.b = 0xe0, .g = 0xd0, .r = 0xc0, .a = 0xff});
  os.fill_screen(120, 80, 40, 20, {.b = 0x10, .g = 0x80, .r = 0x20, .a = 0xff});  // a block in the region
  OverlayWindows overlays;
  collect_regions("chat-1");
  ASSERT_TRUE(program.post("chat-1", R"('{"id":40,"cmd":"open_overlays","args":{}}')").starts_with(R"({"id":40,"ok":true)"));
  overlays.wait_until_loaded();
  if (HasFatalFailure()) return;

  // The page shows its monitor's image before it takes a selection.
  auto shown = program.js("overlay-65537", R"(
    const ready = () => {
      const image = document.querySelector('[data-overlay-image]');
      return image && image.complete && image.naturalWidth > 0 &&
             getComputedStyle(image.parentElement).visibility === 'visible';
    };
    for (let i = 0; i < 600 && !ready(); i += 1) await new Promise((r) => requestAnimationFrame(r));
    const image = document.querySelector('[data-overlay-image]');
    return image ? [image.naturalWidth, image.naturalHeight, ready()] : null;
  )");
  ASSERT_TRUE(shown) << shown.error();
  ASSERT_EQ(*shown, "[320,200,true]");

  // The primary monitor's overlay on the X screen: 320 × 200 at (0, 0).
  std::string window;
  for (const auto& id : output_lines("xdotool search --onlyvisible --pid " + std::to_string(getpid()) + " 2>/dev/null")) {
    auto geometry = output_lines("xdotool getwindowgeometry --shell " + id);
    if (std::ranges::find(geometry, "X=0") != geometry.end() && std::ranges::find(geometry, "Y=0") != geometry.end() &&
        std::ranges::find(geometry, "WIDTH=320") != geometry.end() &&
        std::ranges::find(geometry, "HEIGHT=200") != geometry.end())
      window = id;
  }
  ASSERT_FALSE(window.empty()) << "the overlay is not on the screen";
  ASSERT_EQ(std::system(("xdotool windowraise " + window + " mousemove --window " + window +
                         " 100 60 mousedown 1 mousemove --window " + window + " 140 90 mousemove --window " + window +
                         " 180 120")
                            .c_str()),
            0);
  // The selection as the user sees it while the button is down, kept as a test artifact.
  auto drawn = program.js("overlay-65537", R"(
    for (let i = 0; i < 600 && !document.querySelector('[data-overlay-size]')?.textContent.includes('80'); i += 1)
      await new Promise((r) => requestAnimationFrame(r));
    return document.querySelector('[data-overlay-size]')?.textContent ?? null;
  )");
  ASSERT_TRUE(drawn) << drawn.error();
  EXPECT_EQ(*drawn, R"("80 × 60")");
  save_snapshot("overlay-65537", "gtk-overlay-region.png");
  ASSERT_EQ(std::system("xdotool mouseup 1"), 0);

  overlays.wait_until_destroyed();
  if (HasFatalFailure()) return;
  auto regions = util::parse_json(collected_regions("chat-1"));
  ASSERT_TRUE(regions && regions->is_array() && regions->size() == 1 && (*regions)[0].is_string())
      << (regions ? util::to_json_text(*regions) : regions.error());
  auto png = util::base64_decode((*regions)[0].get<std::string>());
  ASSERT_TRUE(png);
  auto region = capture::image::decode(*png, {});
  ASSERT_TRUE(region) << region.error();
  ASSERT_EQ(region->width, 80u);  // from (100, 60) to (180, 120) at scale 1
  ASSERT_EQ(region->height, 60u);
  auto rgb_at = [&](std::uint32_t x, std::uint32_t y) {
    const std::size_t channels = region->color == capture::image::ColorType::Rgba ? 4 : 3;
    const std::uint8_t* p = region->pixels.data() + (std::size_t{y} * region->width + x) * channels;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(rgb_at(0, 0), (std::array<int, 3>{0xc0, 0xd0, 0xe0}));
  EXPECT_EQ(rgb_at(20, 20), (std::array<int, 3>{0x20, 0x80, 0x10}));  // the block's corner at (120, 80)
  EXPECT_EQ(rgb_at(59, 39), (std::array<int, 3>{0x20, 0x80, 0x10}));
  EXPECT_EQ(rgb_at(60, 40), (std::array<int, 3>{0xc0, 0xd0, 0xe0}));
  EXPECT_EQ(rgb_at(79, 59), (std::array<int, 3>{0xc0, 0xd0, 0xe0}));
  EXPECT_FALSE(program.app->window("overlay-65537"));
  EXPECT_FALSE(program.app->window("overlay-65539"));
}

// A page's own picture opens in a plain viewer (no program window); any other address opens
// nothing. Pages open windows only from a user's click, so a real X click starts them.
TEST(RealWindows, APageOpensItsOwnPictureInAPlainViewerAndNothingElse) {
  open_chat("chat-1");
  auto before = program.app->window_labels();
  auto armed = program.js("chat-1", R"(
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 4;
    canvas.getContext('2d').fillRect(0, 0, 4, 4);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
    const url = URL.createObjectURL(blob);
    const target = document.body.appendChild(document.createElement('button'));
    target.style.cssText = 'position:fixed;inset:0;z-index:2147483647;opacity:0';
    target.addEventListener('click', () => {
      const others = ['https://example.org/', 'data:text/html,<p>x</p>', 'blob:https://example.org/0000']
        .map((u) => window.open(u, '_blank') !== null);
      window.__opened = { others, own: window.open(url, '_blank') !== null };
      target.remove();
    });
    return url.slice(0, url.lastIndexOf('/') + 1);
  )");
  ASSERT_TRUE(armed) << armed.error();
  EXPECT_EQ(*armed, R"("blob:ruva://localhost/")");

  const auto windows = output_lines("xdotool search --onlyvisible --name '^Vexo$' 2>/dev/null");
  ASSERT_FALSE(windows.empty()) << "the chat window is not on the screen";
  const std::string& window = windows.front();
  ASSERT_EQ(std::system(("xdotool mousemove --window " + window + " 120 200 click 1").c_str()), 0);

  auto opened = program.js("chat-1", R"(
    for (let i = 0; i < 600 && !window.__opened; i += 1) await new Promise((r) => requestAnimationFrame(r));
    return JSON.stringify(window.__opened ?? null);
  )");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, R"("{\"others\":[false,false,false],\"own\":true}")");

  auto viewers = std::make_shared<std::promise<std::vector<std::string>>>();
  auto shown = viewers->get_future();
  program.app->run_on_main_thread([viewers] { viewers->set_value(program.backend->image_viewer_uris()); });
  ASSERT_EQ(shown.wait_for(30s), std::future_status::ready);
  auto uris = shown.get();
  ASSERT_EQ(uris.size(), 1u);
  EXPECT_TRUE(uris[0].starts_with("blob:ruva://localhost/")) << uris[0];
  EXPECT_EQ(program.app->window_labels(), before);
}

// A file the page makes (the account export) is saved through a link to its own blob: URL: it
// lands in the downloads folder under the suggested name, never over an earlier file, and the
// page stays where it was.
TEST(RealWindows, APageSavesItsOwnBlobInTheDownloadsFolderUnderTheSuggestedName) {
  open_chat("chat-1");
  auto save = [](const std::string& text) {
    auto finished = program.next_download();
    auto page = program.js("chat-1", R"(
      // As the account export saves its file.
      const url = URL.createObjectURL(new Blob([)" + text + R"(], { type: 'application/json' }));
      const link = document.createElement('a');
      link.href = url;
      link.download = 'ruva-di-account-export.json';
      link.click();
      setTimeout(() => URL.revokeObjectURL(url), 0);
      return location.href;
    )");
    EXPECT_TRUE(page) << page.error();
    if (finished.wait_for(30s) != std::future_status::ready) return std::string("no download finished");
    return finished.get();
  };
  auto first = save("'{\"n\":1}'");
  auto second = save("'{\"n\":2}'");
  EXPECT_EQ(first, (program.downloads / "ruva-di-account-export.json").string());
  EXPECT_EQ(second, (program.downloads / "ruva-di-account-export (2).json").string());
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read(first), R"({"n":1})");
  EXPECT_EQ(read(second), R"({"n":2})");
  auto where = program.js("chat-1", "return location.href;");
  ASSERT_TRUE(where) << where.error();
  EXPECT_TRUE(where->starts_with(R"("ruva://localhost/index.html)")) << *where;
}

// The capture shortcut's window on the real pages: the back-end announces the outcome with the
// bare sequence, and the page takes it as its own window and shows what it found.
// Payloads of "capture-outcome-ready", heard by a back-end listener for the whole run.
struct OutcomeAnnouncements {
  std::mutex mutex;
  std::vector<std::string> payloads;
};
OutcomeAnnouncements& outcome_announcements() {
  static OutcomeAnnouncements* heard = [] {
    auto* store = new OutcomeAnnouncements;  // outlives the program's listeners
    program.app->listen("capture-outcome-ready", [store](const std::string& payload) {
      std::lock_guard g(store->mutex);
      store->payloads.push_back(payload);
    });
    return store;
  }();
  return *heard;
}

struct CaptureRun {
  std::size_t first = [] {
    auto& heard = outcome_announcements();
    std::lock_guard g(heard.mutex);
    return heard.payloads.size();
  }();
  // Starts the flow; the window's label once its page has loaded and the window is shown.
  std::string start() {
    auto label = app::start_capture_flow(*program.app);
    if (!label) return "no window: " + label.error();
    // A capture window's label is new in this run, so a load that came first is still seen.
    auto loaded = program.page_loaded(*label);
    auto shown = program.window_mapped(*label);
    if (loaded.wait_for(30s) != std::future_status::ready) return "not loaded: " + *label;
    if (shown.wait_for(30s) != std::future_status::ready) return "not shown: " + *label;
    return *label;
  }
  // The payloads announced since this run began.
  std::vector<std::string> events() {
    auto& heard = outcome_announcements();
    std::lock_guard g(heard.mutex);
    return {heard.payloads.begin() + static_cast<std::ptrdiff_t>(first), heard.payloads.end()};
  }
};

// The context cards the page of `label` shows once `count` of them are there, as the user reads them.
std::string context_cards(const std::string& label, int count) {
  auto cards = program.js(label, R"(
    const read = () => [...document.querySelectorAll('.context-card')].map((c) => c.innerText.trim());
    for (let i = 0; i < 600 && (read().length < )" + std::to_string(count) + R"( ||
                                document.querySelector('.context-card[data-kind="busy"]')); i += 1)
      await new Promise((r) => requestAnimationFrame(r));
    return read();
  )");
  return cards ? *cards : "script failed: " + cards.error();
}

TEST(RealWindows, TheCaptureShortcutOpensAWindowThatTakesTheSelectedTextOnce) {
  open_chat("chat-1");
  auto& os = *program.desktop;
  auto editor = os.add_text_editor({.text = u"hello", .selection_start = 0, .selection_end = 5});
  os.set_foreground(editor->window());
  CaptureRun run;
  const std::string label = run.start();
  ASSERT_TRUE(program.app->window(label)) << label;
  const auto sequence = core::app_state_expect(*program.app)->hotkey_event_sequence.load();
  EXPECT_EQ(run.events(), std::vector<std::string>{std::to_string(sequence)});
  EXPECT_EQ(context_cards(label, 1), R"(["Selection\nhello"])");
  // The page took it: nothing is left for a second take.
  EXPECT_EQ(program.post(label, R"('{"id":40,"cmd":"take_capture_outcome","args":{"sequence":)" +
                                    std::to_string(sequence) + R"(}}')"),
            R"({"id":40,"ok":true,"result":null})");
  save_snapshot(label, "gtk-capture-text.png");
  os.close_window(editor->window());
}

TEST(RealWindows, TheCaptureShortcutOverExplorerReadsEachSelectedFileOnce) {
  open_chat("chat-1");
  const auto folder = std::filesystem::temp_directory_path() / ("ruva-e2e-files-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::vector<std::u16string> selected;
  for (const auto& [name, text] : {std::pair{"notes.txt", "first file"}, std::pair{"todo.md", "second file"}}) {
    std::ofstream(folder / name) << text;
    const auto path = (folder / name).u16string();
    selected.emplace_back(path.begin(), path.end());
  }
  auto& os = *program.desktop;
  auto explorer = os.add_file_manager({.selected = selected});
  os.set_foreground(explorer->window());
  CaptureRun run;
  const std::string label = run.start();
  ASSERT_TRUE(program.app->window(label)) << label;
  // The sizes are those of the bytes read.
  EXPECT_EQ(context_cards(label, 2), R"(["notes.txt\n10 B","todo.md\n11 B"])");
  // Both paths were read under the ticket, which is used up and gone.
  {
    auto tickets = core::app_state_expect(*program.app)->read_tickets.lock();
    ASSERT_TRUE(tickets);
    EXPECT_TRUE((**tickets).empty());
  }
  os.close_window(explorer->window());
  std::filesystem::remove_all(folder);
}

// The attach button's dialog stays over the chat window that asked and says what it is for: on a
// desktop without a window manager an ownerless dialog opens untitled in the screen's corner.
TEST(RealWindows, TheAttachDialogIsTransientForItsChatWindowAndTitled) {
  open_chat("chat-1");
  auto answered = program.app->invoke_as("chat-1", "pick_files", fw::InvokeBody{"{}"});
  using Facts = std::optional<fw::gtk::GtkBackend::FileDialogFacts>;
  Facts facts;
  // Each look waits for the loop, which runs the dialog's own loop once the dialog is up.
  for (auto until = std::chrono::steady_clock::now() + 30s; !facts && std::chrono::steady_clock::now() < until;) {
    auto looked = std::make_shared<std::promise<Facts>>();
    auto seen = looked->get_future();
    program.app->run_on_main_thread([looked] { looked->set_value(program.backend->open_file_dialog()); });
    ASSERT_EQ(seen.wait_for(30s), std::future_status::ready);
    facts = seen.get();
  }
  ASSERT_TRUE(facts) << "no file dialog opened";
  EXPECT_EQ(facts->owner, "chat-1");
  EXPECT_EQ(facts->title, "Attach file");

  program.app->run_on_main_thread([] { program.backend->cancel_file_dialog(); });
  ASSERT_EQ(answered.wait_for(30s), std::future_status::ready);
  auto reply = answered.get();
  ASSERT_TRUE(std::holds_alternative<std::string>(reply));
  EXPECT_EQ(std::get<std::string>(reply), "null");  // a cancel
}

// A listener on the driver's Unix socket that may not be the harness.
class DriverListener {
 public:
  explicit DriverListener(int backlog) {
    path_ = (std::filesystem::temp_directory_path() / ("ruva-e2e-driver-" + std::to_string(getpid()) + ".sock"))
                .string();
    std::filesystem::remove(path_);
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = this->address();
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, backlog);
  }
  ~DriverListener() {
    for (int s : queued_) close(s);
    if (peer_ >= 0) close(peer_);
    close_listener();
    std::filesystem::remove(path_);
  }
  const std::string& path() const { return path_; }
  // Connections nobody accepts, until the queue takes no more.
  void fill_accept_queue() {
    for (int i = 0; i < 64; ++i) {
      int s = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_un address = this->address();
      if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        queued_.push_back(s);
        continue;
      }
      int error = errno;
      close(s);
      ASSERT_EQ(error, EAGAIN);
      return;
    }
    FAIL() << "the accept queue never filled";
  }
  // The listener goes away: a connection still waiting for it is refused.
  void close_listener() {
    if (listener_ >= 0) close(std::exchange(listener_, -1));
  }
  // Takes the program's connection (30 s at most for it and for each wait on it after).
  bool accept_program() {
    pollfd queued{.fd = listener_, .events = POLLIN, .revents = 0};
    if (poll(&queued, 1, 30'000) != 1) return false;
    peer_ = accept(listener_, nullptr, nullptr);
    timeval limit{.tv_sec = 30, .tv_usec = 0};
    setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(peer_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return peer_ >= 0;
  }
  int peer() const { return peer_; }
  std::size_t send(const std::string& text) {
    auto n = ::send(peer_, text.data(), text.size(), MSG_NOSIGNAL);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  std::string read_line() {
    std::string line;
    for (char c; recv(peer_, &c, 1, 0) == 1 && (line += c, c != '\n');) {
    }
    return line;
  }
  // Everything the program sends until it closes the channel.
  std::string read_to_end() {
    std::string all;
    char buffer[256];
    for (ssize_t n; (n = recv(peer_, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, n);
    return all;
  }

 private:
  sockaddr_un address() const {
    sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
  }
  std::string path_;
  int listener_ = -1;
  int peer_ = -1;
  std::vector<int> queued_;
};

// Any local user may listen where the variable points: a listener without the key gets the
// challenge and nothing else, whatever it sends, and the channel is let go at once.
TEST(RealWindows, TheDriverChannelObeysOnlyTheKeyAndStopsReadingAnImpostorsEndlessLine) {
  // Short enough that the dripped answer (200 bytes, 20 ms apart) outlasts it, long enough for
  // the harness's answer to be read on a busy machine (the program's loop shares two cores with
  // other windows' pages there).
  fw::set_driver_answer_time_limit_for_tests(1500ms);
  auto key = *fw::new_test_driver_key();
  auto other_key = *fw::new_test_driver_key();
  const std::string request = R"({"id":7,"op":"windows"})" "\n";
  constexpr std::size_t kEndless = 64u << 20;  // far more than the system's buffers hold
  struct Case {
    const char* what;
    std::function<void(DriverListener&, const std::string& challenge)> act;
    const char* logged;  // the refusal, or nothing for the harness
  };
  for (const auto& [what, act, logged] : {
           Case{"the harness, its first request in the answer's packet",
                [&](DriverListener& l, const std::string& challenge) {
                  l.send(*fw::answer_driver_challenge(key, challenge) + request);
                  auto answer = util::parse_json(l.read_line());
                  ASSERT_TRUE(answer);
                  EXPECT_EQ((*answer)["id"], 7);
                  EXPECT_EQ((*answer)["ok"], true);
                },
                nullptr},
           Case{"an answer under another key",
                [&](DriverListener& l, const std::string& challenge) {
                  l.send(*fw::answer_driver_challenge(other_key, challenge) + request);
                },
                "test driver: refused: the listener: its answer does not prove the key\n"},
           Case{"a line without end",
                [&](DriverListener& l, const std::string&) {
                  const std::string chunk(64 << 10, 'x');
                  std::size_t sent = 0;
                  for (std::size_t n = 1; n > 0 && sent < kEndless; sent += n) n = l.send(chunk);
                  EXPECT_LT(sent, kEndless) << "the program read on";
                },
                "test driver: refused: the listener sent 4096 bytes without answering the challenge\n"},
           // One limit for the whole answer: a byte every 20 ms never lets a read wait long.
           Case{"an answer dripped a byte at a time",
                [&](DriverListener& l, const std::string&) {
                  std::size_t dripped = 0;
                  for (; dripped < 200 && l.send("x") == 1; ++dripped) {
                    pollfd closed{.fd = l.peer(), .events = POLLIN, .revents = 0};
                    char c;
                    if (::poll(&closed, 1, 20) == 1 && ::recv(l.peer(), &c, 1, MSG_PEEK) <= 0) break;
                  }
                  EXPECT_LT(dripped, 200u) << "the program waited on";
                },
                "test driver: refused: the listener did not answer the challenge in time\n"},
       }) {
    SCOPED_TRACE(what);
    DriverListener listener(/*backlog=*/1);
    testing::internal::CaptureStderr();
    program.backend->post([path = listener.path(), key] { program.backend->connect_test_driver(path, key); });
    ASSERT_TRUE(listener.accept_program());
    auto challenge = listener.read_line();
    ASSERT_TRUE(challenge.starts_with(R"({"challenge":")")) << challenge;
    act(listener, challenge);
    if (logged) {
      EXPECT_EQ(listener.read_to_end(), "");  // closed, with nothing after the challenge
      auto log = testing::internal::GetCapturedStderr();
      EXPECT_NE(log.find(logged), std::string::npos) << log;
      EXPECT_EQ(log.find(key), std::string::npos);
    } else {
      testing::internal::GetCapturedStderr();
    }
  }
  fw::set_driver_answer_time_limit_for_tests(std::nullopt);
}

// A listener whose accept queue is full: the loop must not wait on it (a Unix socket's connect
// would wait for ever).
TEST(RealWindows, TheDriverChannelDoesNotHoldTheLoopForAListenerThatTakesNoConnection) {
  DriverListener impostor(/*backlog=*/0);
  impostor.fill_accept_queue();
  auto key = *fw::new_test_driver_key();
  testing::internal::CaptureStderr();
  std::promise<void> returned;
  auto connected = returned.get_future();
  program.backend->post([&] {
    program.backend->connect_test_driver(impostor.path(), key);
    returned.set_value();
  });
  bool in_time = connected.wait_for(fw::kDriverConnectLimit + 10s) == std::future_status::ready;
  if (!in_time) impostor.close_listener();  // the waiting connect is refused, so the loop goes on
  connected.wait();
  auto log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(in_time) << "the connect held the loop";
  EXPECT_NE(log.find("test driver: cannot connect to " + impostor.path() +
                     ": the listener takes no connection: its queue is full\n"),
            std::string::npos)
      << log;
}

TEST(RealWindows, AChatWindowScreenshotIsSavedAsATestArtifact) {
  open_chat("chat-1");
  save_snapshot("chat-1", "gtk-chat-window.png");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  static win32::sim::SimWin desktop;
  win32::install_api(&desktop);
  program.desktop = &desktop;
  program.downloads = std::filesystem::temp_directory_path() / ("ruva-e2e-downloads-" + std::to_string(getpid()));
  std::filesystem::remove_all(program.downloads);
  auto backend = fw::gtk::GtkBackend::create(fw::gtk::GtkOptions{
      .assets = fw::gtk::embedded_page,
      .exit_on_termination_signals = false,
      .on_page_loaded = [](const std::string& label) { program.mark_loaded(label); },
      .on_window_mapped = [](const std::string& label) { program.mark_mapped(label); },
      .downloads_folder = program.downloads.string(),
      .on_download_finished = [](const std::string& path) { program.mark_downloaded(path); },
  });
  if (!backend) {
    std::fprintf(stderr, "%s\n", backend.error().c_str());
    return 1;
  }
  program.backend = backend->get();
  fw::Builder builder(std::move(*backend));
  // Started in the background, so setup opens no chat window of its own: the tests open theirs.
  builder.launch_args({"tests_e2e_gtk", "--hidden"});
  app::assemble(builder);
  auto app = builder.build(app::evaluate_generated_context(app::generated_context));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  program.app = app->get();
  int failed = 0;
  std::thread tests;
  (*app)->run_return([&](fw::App& a, const fw::RunEvent& e) {
    if (e.window_event && e.window_event->kind == fw::WindowEventKind::Destroyed)
      program.mark_destroyed(e.window_event->label);
    if (e.kind != fw::RunEventKind::Ready) return;
    tests = std::thread([&] {
      failed = RUN_ALL_TESTS();
      a.exit(0);
    });
  });
  tests.join();
  std::fflush(nullptr);
  std::_Exit(failed);  // the web processes end with us
}
