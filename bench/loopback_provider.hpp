#pragma once
// What the benchmarks that drive a chat window share: a loopback provider streaming chat-completion
// chunks, long answers to stream, settings that point a fresh profile at the provider, and the page
// scripts that ask a question and wait for the whole answer.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_settings.hpp"
#include "util/json.hpp"

namespace ruva::bench {

using namespace std::chrono_literals;

inline constexpr std::size_t kAnswerBytes = 2u << 20;
inline constexpr std::size_t kDelta = 8192;
inline constexpr auto kSlowPause = 50ms;
// The answers end with this paragraph, so the page shows the whole answer once it stands in the last block.
inline constexpr const char* kEndMark = "Ende der Antwort.";
// Page scripts wait at most this long (a run_script call gives up after 30 s).
inline constexpr int kPageWaitMs = 20'000;
// Laying out a long answer can take the page far longer.
inline constexpr int kLongAnswerWaitMs = 120'000;

inline long long wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Markdown as answers have it: headings, paragraphs with inline marks, lists, code, tables.
inline std::string prose_answer() {
  std::string out;
  for (int i = 0; out.size() < kAnswerBytes - 1024; ++i) {
    std::string words;
    for (int w = 0; w < 12; ++w) words += "Some **bold** text with `code`, a [link](https://example.org/" + std::to_string(i) + ") and *emphasis*. ";
    switch (i % 6) {
      case 0: out += "## Section " + std::to_string(i) + "\n\n"; break;
      case 1: case 2: out += words + "\n\n"; break;
      case 3: out += "- first point " + std::to_string(i) + "\n- second point with more words\n- third point\n\n"; break;
      case 4: out += "```ts\nfunction step" + std::to_string(i) + "(value: number): string {\n  return 'value: ' + value * 2;\n}\n```\n\n"; break;
      default: out += "| Name | Value |\n|------|------:|\n| a" + std::to_string(i) + " | 1 |\n| b | 2 |\n\n"; break;
    }
  }
  return out + kEndMark;
}

// One paragraph (the worst case for re-rendering the last block), then the end mark's own.
inline std::string line_answer() {
  std::string line = "The quick brown fox jumps over the lazy dog, again and again. ";
  std::string out;
  while (out.size() < kAnswerBytes - line.size() - 32) out += line;
  return out + "\n\n" + kEndMark;
}

// One code block of about 200 KB, then the end mark's paragraph.
inline std::string code_answer() {
  std::string out = "```ts\n";
  for (int i = 0; out.size() < (200u << 10); ++i)
    out += "function step" + std::to_string(i) + "(value: number): string { return 'value: ' + value * 2; }\n";
  return out + "```\n\n" + kEndMark;
}

// The hard shapes, about 400 KB in all: a 200-column table, a 50-deep list, a 20,000-character
// line and a 10,000-line code block, in that order so scrolling from the top passes each; prose
// fills up to the size.
inline std::string shapes_answer() {
  std::string out = "Every shape at once.\n\n|";
  for (int c = 0; c < 200; ++c) out += " c" + std::to_string(c) + " |";
  out += "\n|";
  for (int c = 0; c < 200; ++c) out += "----|";
  for (int r = 0; r < 40; ++r) {
    out += "\n|";
    for (int c = 0; c < 200; ++c) out += " " + std::to_string(r * c) + " |";
  }
  out += "\n\n";
  for (int depth = 0; depth < 50; ++depth) out += std::string(2 * depth, ' ') + "- level " + std::to_string(depth) + "\n";
  out += "\n";
  std::string line;
  while (line.size() < 20'000) line += "unbroken-" + std::to_string(line.size());
  out += line.substr(0, 20'000) + "\n\n```ts\n";
  for (int i = 0; i < 10'000; ++i) out += "const v" + std::to_string(i) + " = step(" + std::to_string(i) + ");\n";
  out += "```\n\n";
  auto prose = prose_answer();
  std::size_t fill = (400u << 10) > out.size() ? (400u << 10) - out.size() : 0;
  // Cut the prose after a whole paragraph.
  auto cut = prose.rfind("\n\n", fill);
  return out + (cut == std::string::npos ? std::string() : prose.substr(0, cut + 2)) + kEndMark;
}

inline std::string chunk_event(const std::string& delta) {
  auto chunk = util::Json{{"id", "chatcmpl-bench"},
                          {"object", "chat.completion.chunk"},
                          {"model", "bench-model"},
                          {"choices", util::Json::array({util::Json{{"index", 0}, {"delta", util::Json{{"content", delta}}}}})}};
  return "data: " + chunk.dump() + "\n\n";
}

// Deltas of about kDelta bytes, never cutting a UTF-8 sequence.
inline std::vector<std::string> deltas_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = std::min(text.size(), at + kDelta);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

struct Provider {
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> answers;  // question -> deltas
  std::atomic<long long> last_byte_ms{0};
  std::atomic<long long> closed_ms{0};  // a slow stream the client closed
  std::atomic<bool> slow_running{false};

  void start() {
    server.Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
      auto body = util::parse_json(request.body);
      std::string last;
      if (body && body->contains("messages") && !(*body)["messages"].empty()) last = (*body)["messages"].back().dump();
      std::vector<std::string> deltas = {"A title"};
      bool slow = false, answer = false;
      {
        std::lock_guard g(mutex);
        for (const auto& [question, text] : answers)
          if (last.find(question) != std::string::npos && last.find("Answer start:") == std::string::npos) {
            deltas = text;
            slow = question.find("slow") != std::string::npos;
            answer = true;
          }
      }
      response.set_chunked_content_provider("text/event-stream", [this, deltas, slow, answer](std::size_t, httplib::DataSink& sink) {
        if (slow) slow_running = true;
        for (const auto& delta : deltas) {
          auto event = chunk_event(delta);
          if (!sink.write(event.data(), event.size()) || (slow && !sink.is_writable())) {
            closed_ms = wall_ms();
            slow_running = false;
            return false;
          }
          if (slow) std::this_thread::sleep_for(kSlowPause);
        }
        std::string done = "data: [DONE]\n\n";
        if (answer) last_byte_ms = wall_ms();  // handed to the socket now; a full socket buffer can hold the write back
        sink.write(done.data(), done.size());
        slow_running = false;
        sink.done();
        return true;
      });
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
};

inline void write_settings(const std::filesystem::path& data_dir, int port) {
  test::write_loopback_settings(data_dir, port, "loop", "bench-model");
}

// A new chat, the question typed into the composer and sent with the send button; a heartbeat
// keeps the longest gap between two 10 ms timer ticks of the page in window.__benchStall.
inline const char* kAsk = R"(
  document.querySelector('.title-bar button[aria-label="New chat"]:not([disabled])')?.click();
  for (let i = 0; i < 200 && document.querySelector('.message'); i += 1) await new Promise((r) => setTimeout(r, 10));
  const input = document.querySelector('textarea.composer-input');
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(input, QUESTION);
  input.dispatchEvent(new Event('input', { bubbles: true }));
  for (let i = 0; i < 1000 && document.querySelector('button.send-button:not([data-stop])')?.disabled; i += 1)
    await new Promise((r) => setTimeout(r, 10));
  clearInterval(window.__benchBeat);
  window.__benchStall = 0;
  let last = performance.now();
  window.__benchBeat = setInterval(() => {
    const now = performance.now();
    window.__benchStall = Math.max(window.__benchStall, now - last);
    last = now;
  }, 10);
  document.querySelector('button.send-button:not([data-stop])').click();
  for (let i = 0; i < 1000 && !document.querySelector('.message.user'); i += 1) await new Promise((r) => setTimeout(r, 10));
  return Boolean(document.querySelector('.message.user'));
)";

// Waits until the finished answer stands whole in the page, up to its last words, all of it
// lexed, and the part of it in the list's view rendered (a chunk far from the view may wait as
// its plain text); its time and the longest stall. What lies in view is read by an
// IntersectionObserver, after the page's own frame: a measure taken between a turn and its frame
// would make WebKit lay out the turn's new text in full at once, parts the frame skips as far from
// the view (seconds for a 2 MiB answer), so the figure would time the measure, not the page.
inline const char* kWaitWhole = R"(
  const lastAnswer = () => {
    const answers = document.querySelectorAll('.message.assistant');
    return answers[answers.length - 1];
  };
  const formatted = () => {
    const last = lastAnswer();
    if (!last || last.hasAttribute('data-live')) return false;
    const chunks = last.querySelectorAll('.answer-chunk');
    const block = chunks[chunks.length - 1]?.lastElementChild;
    if (!block?.textContent.includes(END_MARK)) return false;
    return !last.querySelector('.answer-chunk[data-waiting="unlexed"]');
  };
  const waitingInView = () => new Promise((resolve) => {
    const waiting = [...lastAnswer().querySelectorAll('.answer-chunk[data-waiting]')];
    if (waiting.length === 0) return resolve(false);
    const observer = new IntersectionObserver((entries) => {
      observer.disconnect();
      resolve(entries.some((entry) => entry.isIntersecting));
    }, { root: document.querySelector('[data-message-list]') });
    for (const chunk of waiting) observer.observe(chunk);
  });
  const done = async () => formatted() && !(await waitingInView());
  const limit = performance.now() + WAIT_MS;
  let whole = false;
  while (!(whole = await done()) && performance.now() < limit) await new Promise((r) => setTimeout(r, 10));
  clearInterval(window.__benchBeat);
  const answers = document.querySelectorAll('.message.assistant');
  const last = answers[answers.length - 1];
  const chunks = last?.querySelectorAll('.answer-chunk') ?? [];
  return { shown: whole ? Date.now() : null, stall: window.__benchStall, prof: JSON.stringify(globalThis.__prof),
           state: `${answers.length} answers, live ${last?.hasAttribute('data-live')}, ${chunks.length} chunks, ` +
                  `error ${last?.querySelector('.error-row')?.textContent ?? 'none'}, ends ` +
                  JSON.stringify(chunks[chunks.length - 1]?.lastElementChild?.textContent.slice(-60) ?? '') };
)";

inline std::string with(std::string script, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values)
    for (auto at = script.find(name); at != std::string::npos; at = script.find(name, at + value.size()))
      script.replace(at, name.size(), value);
  return script;
}

inline std::string quoted(const std::string& text) { return util::to_json_text(util::Json(text)); }

}  // namespace ruva::bench
