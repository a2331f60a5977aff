// The session store at scale: 100,000 messages in 5,000 sessions (30 words each from a
// 20,000-word vocabulary). Listing and search latency by query shape, turn persistence, how long
// a turn waits behind a running search, the write-ahead log as the writes leave it (before any
// checkpoint of the bench's own) and the database size.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sessions/history.hpp"
#include "sessions/persist.hpp"
#include "sessions/session_db.hpp"

#include "bench_support.hpp"

using namespace ruva;
using bench::load_average;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kSessions = 5000;
constexpr int kMessagesPerSession = 20;
constexpr int kWordsPerMessage = 30;
constexpr int kVocabulary = 20000;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
  double median, p99;
};
Figures figures(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
  };
  return {at(0.5), at(0.99)};
}

sessions::StoredMessageDto make_message(const std::string& id, std::string content) {
  sessions::StoredMessageDto m;
  m.id = id;
  m.role = "user";
  m.content = std::move(content);
  m.context_json = m.sources_json = m.activity_json = "[]";
  m.created_at = "2026-01-01T00:00:00Z";
  return m;
}

sessions::PersistTurnDto make_turn(const std::string& id, int n) {
  return sessions::PersistTurnDto{.session_id = id,
                                  .title = "session " + std::to_string(n),
                                  .title_kind = "provisional",
                                  .started_at = "2026-01-01T00:00:00Z",
                                  .updated_at = fmt::format("2026-01-01T{:08d}", n),
                                  .slot = "fast",
                                  .model = "m",
                                  .new_messages = {},
                                  .visible_path = {},
                                  .branches = {}};
}

std::uintmax_t wal_size(const fs::path& folder) {
  std::error_code error;
  auto bytes = fs::file_size(folder / (std::string(sessions::kSessionDbFile) + "-wal"), error);
  return error ? 0 : bytes;
}

}  // namespace

int main() {
  auto folder = fs::temp_directory_path() / fmt::format("ruva-bench-sessions-{}", ::getpid());
  fs::create_directories(folder);
  auto conn = sessions::open_session_file(folder / sessions::kSessionDbFile);
  if (!conn) {
    fmt::print(stderr, "open failed: {}\n", conn.error());
    return 1;
  }
  sessions::SessionStore store(folder, folder, std::move(*conn));

  std::mt19937 random(42);
  std::vector<std::string> vocabulary;
  std::uniform_int_distribution<int> length(3, 10), letter(0, 25);
  for (int i = 0; i < kVocabulary; ++i) {
    std::string word;
    for (int n = length(random); n > 0; --n) word += static_cast<char>('a' + letter(random));
    vocabulary.push_back(std::move(word));
  }
  std::uniform_int_distribution<int> pick(0, kVocabulary - 1);
  auto sentence = [&] {
    std::string text;
    for (int w = 0; w < kWordsPerMessage; ++w) text += vocabulary[pick(random)] + " ";
    return text;
  };

  auto build_start = Clock::now();
  for (int s = 0; s < kSessions; ++s) {
    auto turn = make_turn(fmt::format("s{}", s), s);
    for (int m = 0; m < kMessagesPerSession; ++m)
      turn.new_messages.push_back(make_message(fmt::format("s{}-{}", s, m), sentence()));
    if (auto done = sessions::store_session_turn(store, turn); !done) {
      fmt::print(stderr, "build failed: {}\n", done.error());
      return 1;
    }
  }
  fmt::print("build_100k_messages: {:.1f} s\n", ms_since(build_start) / 1000);
  fmt::print("wal_size_after_build: {:.1f} MiB\n", wal_size(folder) / 1048576.0);

  auto measure = [&](const char* name, int runs, auto query_of) {
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
      sessions::ListRequest request{.query = query_of(i), .limit = 50, .offset = 0};
      auto start = Clock::now();
      auto page = sessions::list_session_page(store, request);
      samples.push_back(ms_since(start));
      if (!page) {
        fmt::print(stderr, "{} failed: {}\n", name, page.error());
        std::exit(1);
      }
    }
    auto f = figures(samples);
    fmt::print("list_{}_median: {:.2f} ms\nlist_{}_p99: {:.2f} ms\n", name, f.median, name, f.p99);
  };
  auto word = [&](int i) { return vocabulary[(i * 7919) % kVocabulary]; };
  measure("one_letter_prefix", 15, [](int i) { return std::string(1, static_cast<char>('a' + i % 26)); });
  measure("two_letter_prefix", 60, [](int i) {
    return std::string{static_cast<char>('a' + i % 26), static_cast<char>('a' + (i * 7) % 26)};
  });
  measure("one_word", 200, [&](int i) { return word(i); });
  measure("three_words", 200, [&](int i) { return word(i) + " " + word(i + 1) + " " + word(i + 2); });
  measure("no_query", 200, [](int) { return std::optional<std::string>(); });

  std::vector<double> persists;
  for (int i = 0; i < 300; ++i) {
    auto turn = make_turn(fmt::format("s{}", i * 13 % kSessions), kSessions + i);
    turn.new_messages = {make_message(fmt::format("p{}-0", i), sentence()),
                         make_message(fmt::format("p{}-1", i), sentence())};
    auto start = Clock::now();
    if (auto done = sessions::store_session_turn(store, turn); !done) {
      fmt::print(stderr, "persist failed: {}\n", done.error());
      return 1;
    }
    persists.push_back(ms_since(start));
  }
  auto p = figures(persists);
  fmt::print("persist_turn_median: {:.2f} ms\npersist_turn_p99: {:.2f} ms\n", p.median, p.p99);

  // A turn started while a one-letter search holds the database waits for that search only: its
  // latency is the rest of the search plus its own work. The two parts are read apart: the turn's
  // first statement marks the moment it holds the database (it runs none before taking it).
  double longest_wait = 0, longest_held_off = 0, longest_own_work = 0;
  const auto turn_thread = std::this_thread::get_id();
  for (int i = 0; i < 5; ++i) {
    std::optional<Clock::time_point> turn_holds;
    {
      auto db = sessions::lock_session_db(store);
      (*db)->trace_statements([&](std::string_view) {
        if (std::this_thread::get_id() == turn_thread && !turn_holds) turn_holds = Clock::now();
      });
    }
    const auto holds_before = store.lock_holds.load();
    std::thread search([&] {
      (void)sessions::list_session_page(
          store, {.query = std::string(1, static_cast<char>('b' + i)), .limit = 50, .offset = 0});
    });
    // Started only once the search holds the database.
    while (store.lock_holds.load() == holds_before) std::this_thread::yield();
    auto turn = make_turn(fmt::format("s{}", i), 2 * kSessions + i);
    turn.new_messages = {make_message(fmt::format("w{}", i), sentence())};
    auto start = Clock::now();
    (void)sessions::store_session_turn(store, turn);
    auto end = Clock::now();
    search.join();
    {
      auto db = sessions::lock_session_db(store);
      (*db)->trace_statements({});
    }
    double waited = std::chrono::duration<double, std::milli>(end - start).count();
    if (turn_holds && waited > longest_wait) {
      longest_wait = waited;
      longest_held_off = std::chrono::duration<double, std::milli>(*turn_holds - start).count();
      longest_own_work = std::chrono::duration<double, std::milli>(end - *turn_holds).count();
    }
  }
  fmt::print("persist_during_search_longest_wait: {:.2f} ms\n", longest_wait);
  fmt::print("persist_held_off_by_search: {:.2f} ms\n", longest_held_off);
  fmt::print("persist_wait_beyond_search: {:.2f} ms\n", longest_own_work);

  // The log as the writes left it: SQLite's own checkpoints keep it near its 1,000-page mark.
  fmt::print("wal_size_before_checkpoint: {:.1f} MiB\n", wal_size(folder) / 1048576.0);
  {
    auto db = sessions::lock_session_db(store);
    (void)(*db)->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);");
  }
  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) bytes += entry.file_size();
  fmt::print("database_size: {:.1f} MiB\n", bytes / 1048576.0);
  fmt::print("load_average_1min: {}\n", load_average());
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
