/*
 * Pins down the rules by which log lines are masked, read and chosen for upload, mostly as tables
 * of input and expected result. Lines built by record_line go through select_upload_batch with a
 * policy, and selected_lines reduces the batch to the raw lines it kept, so an expectation can
 * name them by index. Redaction, the record reader and the name lookups are also called on their
 * own, because the selection alone would not show which of them turned a line away. The tests
 * share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "system/diagnostics/upload_filter.hpp"

namespace {

using namespace ruva::system::diagnostics;

TEST(Redaction, MasksPersonalDataAndCredentials) {
  struct Case {
    const char* line;
    const char* redacted;
  } cases[] = {
      // user folders
      {R"({"path":"C:\\Users\\alice\\Documents\\a.txt"})", R"({"path":"C:\\Users\\***\\Documents\\a.txt"})"},
      {R"({"path":"/home/bob/notes"})", R"({"path":"/home/***/notes"})"},
      {R"({"path":"/Users/carol"})", R"({"path":"/Users/***"})"},
      {"Users/dave at the start", "Users/dave at the start"},
      {"/Users//empty name", "/Users//empty name"},
      {"/users/lowercase", "/users/lowercase"},
      // bearer credentials
      {"Authorization: Bearer abcdefghij", "Authorization: Bearer ***"},
      {"authorization: BEARER 0123456789", "authorization: Bearer ***"},
      {"bearer a+b-c.d/e=f_g~h", "Bearer ***"},
      {"bearer abcdefg", "bearer abcdefg"},
      {"bearer\tabcdefghij", "bearer\tabcdefghij"},
      {"xbearer abcdefghij", "xbearer abcdefghij"},
      // API keys
      {"key sk-1234567 end", "key sk-1234567 end"},
      {"key sk-12345678 end", "key sk-*** end"},
      {"key sk-abc_def-ghij", "key sk-***"},
      {"key xsk-12345678", "key xsk-12345678"},
      {"key 1sk-12345678", "key 1sk-12345678"},
      {"key SK-12345678", "key SK-12345678"},
      // tokens
      {"token eyJhbGciOi.eyJzdWIi.abcdef done", "token *** done"},
      {"token eyJhbGciOi.eyJzdWIi.", "token eyJhbGciOi.eyJzdWIi."},
      {"token eyJhbGci.abcde.fghij", "token ***"},
      {"token eyJhbGc.abcde.fghij", "token eyJhbGc.abcde.fghij"},
      {"token eyJhbGciOi.abcd.fghij", "token eyJhbGciOi.abcd.fghij"},
      // e-mail addresses
      {"mail alice@example.com.", "mail ***@***."},
      {"mail a.b+c%d_e-f@mail.example.org", "mail ***@***"},
      {"mail a@b.c", "mail a@b.c"},
      {"mail a@b.c0m", "mail a@b.c0m"},
      {"mail a@.com", "mail a@.com"},
      {"@example.com", "@example.com"},
      {"sk-12345678@example.com", "sk-***@example.com"},
      {R"({"message":"user x@y.de, next"})", R"({"message":"user ***@***, next"})"},
      // nothing to mask
      {"plain line without secrets", "plain line without secrets"},
      {"Grüße an /home/jörg/x", "Grüße an /home/***/x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_upload_line(c.line), c.redacted) << c.line;
}

// With a size, the message is padded so that the whole line has exactly that many bytes. For error
// and network the fixed parts take 51 bytes, so 58,254 gives 58,203 letters m. A size that leaves
// no room for padding, such as 0 or 10, gives the one-letter message and a line of 52 bytes.
std::string record_line(const char* level, const char* category, std::size_t size = 0) {
  std::string head = std::string(R"({"level":")") + level + R"(","category":")" + category + R"(","message":")";
  std::string tail = R"("})";
  std::string pad = size > head.size() + tail.size() ? std::string(size - head.size() - tail.size(), 'm') : "m";
  return head + pad + tail;
}

UploadSelection policy(LogLevel level = LogLevel::Warn, bool under_quota = true) {
  // Kept in a variable because both iterators below must come from the same vector; two calls
  // would give two.
  auto names = default_upload_categories();
  return UploadSelection{level, {names.begin(), names.end()}, under_quota};
}

std::vector<std::string> selected_lines(const std::vector<std::string>& lines, const UploadSelection& selection) {
  std::vector<std::string> out;
  for (const auto& entry : select_upload_batch(lines, selection).entries) out.push_back(entry.line);
  return out;
}

// Level and category must both be there once, as strings in the exact lower-case spelling, in
// either order. A level nested inside another value does not count as a second one, and after the
// closing brace blanks pass but other text does not.
TEST(UploadRecordReader, IsStrict) {
  struct Case {
    const char* line;
    bool readable;
  } cases[] = {
      {R"({"level":"warn","category":"window","x":{"level":1}})", true},
      {R"({"category":"platformcall","level":"error"})", true},
      {R"({"level":"WARN","category":"window"})", false},
      {R"({"level":"warn","category":"Window"})", false},
      {R"({"level":"warn"})", false},
      {R"({"level":"warn","category":"window","level":"warn"})", false},
      {R"({"level":"warn","category":"window","x":1,"x":2})", true},  // other keys are not checked
      {R"({"level":"warn","category":"window"} x)", false},
      {R"({"level":"warn","category":"window"}   )", true},
      {R"({"level":null,"category":"window"})", false},
      {R"({"level":"verbose","category":"window"})", false},
      {"[]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_upload_record(c.line).has_value(), c.readable) << c.line;
  EXPECT_EQ(read_upload_record(R"({"level":"error","category":"platformcall"})")->category,
            DiagnosticCategory::PlatformCall);
}

// Index 3 fails at both levels because dictation is not an uploadable category, and indexes 4 and
// 5 because the reader refuses them. Lowering the level to trace therefore adds just indexes 2 and
// 7. Index 6 shows that the record's spelling platformcall matches the policy's platform_call.
TEST(UploadSelection, TakesAllowedCategoriesAtThePolicyLevel) {
  std::vector<std::string> lines = {
      record_line("error", "network"),   record_line("warn", "startup"),      record_line("info", "window"),
      record_line("warn", "dictation"),  record_line("ERROR", "network"),     "not json",
      record_line("warn", "platformcall"), record_line("trace", "command"),
  };
  EXPECT_EQ(selected_lines(lines, policy()), (std::vector<std::string>{lines[0], lines[1], lines[6]}));
  EXPECT_EQ(selected_lines(lines, policy(LogLevel::Trace)),
            (std::vector<std::string>{lines[0], lines[1], lines[2], lines[6], lines[7]}));
  auto only_network = UploadSelection{LogLevel::Trace, {"network"}, true};
  EXPECT_EQ(selected_lines(lines, only_network), std::vector<std::string>{lines[0]});
  // An empty category list selects nothing; it does not fall back to the default list.
  EXPECT_TRUE(selected_lines(lines, UploadSelection{LogLevel::Trace, {}, true}).empty());
}

// Past the quota a line passes by either its level or its category: the panic line at warn stays,
// the network line at error stays, while network at info and window at warn drop out although the
// policy level is info.
TEST(UploadSelection, OverQuotaOnlyErrorAndPanicLinesPass) {
  std::vector<std::string> lines = {record_line("error", "panic"), record_line("warn", "panic"),
                                    record_line("info", "network"), record_line("error", "network"),
                                    record_line("warn", "window")};
  EXPECT_EQ(selected_lines(lines, policy(LogLevel::Info, /*under_quota=*/false)),
            (std::vector<std::string>{lines[0], lines[1], lines[3]}));
}

TEST(UploadSelection, LongestLineConsideredIs61440Bytes) {
  auto fits = record_line("error", "panic", kMaxUploadLineBytes);
  auto too_long = record_line("error", "panic", kMaxUploadLineBytes + 1);
  ASSERT_EQ(fits.size(), 61'440u);
  ASSERT_EQ(too_long.size(), 61'441u);
  // The long line comes first, so the result also shows that it is skipped and does not end the
  // batch.
  EXPECT_EQ(selected_lines({too_long, fits}, policy()), std::vector<std::string>{fits});
}

TEST(UploadSelection, BatchEndsAtTheFirstLineThatWouldPassTheByteLimit) {
  // Nine lines of 58,254 bytes: 9 * 58,255 = 524,295 would pass 524,288; eight fit.
  std::vector<std::string> lines(8, record_line("error", "network", 58'254));
  std::uint64_t eight = 8 * 58'255;
  // Eight lines with their newlines take 466,040 bytes, which leaves 58,248: a line of 58,247
  // bytes and its newline.
  auto last = record_line("error", "network", kMaxUploadBatchBytes - eight - 1);  // exactly the limit
  auto batch = select_upload_batch({lines.begin(), lines.end()}, policy());
  EXPECT_EQ(batch.entries.size(), 8u);
  lines.push_back(last);
  batch = select_upload_batch(lines, policy());
  EXPECT_EQ(batch.entries.size(), 9u);
  EXPECT_EQ(batch.bytes, kMaxUploadBatchBytes);

  lines.back() = record_line("error", "network", kMaxUploadBatchBytes - eight);  // one byte too many
  lines.push_back(record_line("error", "network", 10));  // would still fit, but the selection has ended
  // The short line has 52 bytes and would need 53 of the 58,248 left. Stopping at the first line
  // that does not fit keeps a batch from skipping ahead in the log.
  batch = select_upload_batch(lines, policy());
  EXPECT_EQ(batch.entries.size(), 8u);
  EXPECT_EQ(batch.bytes, eight);
}

// Both forms are needed: the raw line is what the log file holds, the masked one is what may leave
// the computer. The byte count follows the masked form plus its newline, here 61 + 1 = 62.
TEST(UploadSelection, EntriesKeepTheLineAsReadAndItsRedactedForm) {
  auto line = std::string(R"({"level":"error","category":"network","message":"Bearer abcdefghijk"})");
  auto batch = select_upload_batch({line}, policy());
  ASSERT_EQ(batch.entries.size(), 1u);
  EXPECT_EQ(batch.entries[0].line, line);
  EXPECT_EQ(batch.entries[0].redacted, R"({"level":"error","category":"network","message":"Bearer ***"})");
  EXPECT_EQ(batch.bytes, batch.entries[0].redacted.size() + 1);
}

// Policies write platform_call and ignore case, while records write platformcall, so the two
// spellings are not interchangeable. Dictation is a known record category but has no uploadable
// name.
TEST(CategoryNames, UploadableNamesAndTheirRecognition) {
  EXPECT_EQ(default_upload_categories(),
            (std::vector<std::string>{"startup", "capabilities", "command", "platform_call", "window", "hotkey",
                                      "network", "database", "update", "panic", "frontend"}));
  EXPECT_EQ(canonical_category_name("PLATFORM_CALL"), "platform_call");
  EXPECT_EQ(canonical_category_name("Network"), "network");
  EXPECT_EQ(canonical_category_name("dictation"), std::nullopt);
  EXPECT_EQ(canonical_category_name("platformcall"), std::nullopt);
  EXPECT_EQ(find_upload_category("PANIC"), DiagnosticCategory::Panic);

  std::vector<std::string> names = {"startup", "dictation", "Window", "bogus", "platformcall", "bogus"};
  // The search moves this iterator past the name it returns, so the loop resumes behind it and
  // ends when no unknown name is left. That is why bogus, listed twice, is reported twice, and why
  // Window, known apart from its case, is not.
  auto position = names.cbegin();
  std::vector<std::string> unknown;
  while (auto name = first_unknown_category(position, names.cend())) unknown.push_back(*name);
  EXPECT_EQ(unknown, (std::vector<std::string>{"dictation", "bogus", "platformcall", "bogus"}));
}

// Two parsers with different strictness: parse_log_level accepts mixed case but no surrounding
// blank, and parse_level_name, like the category parser for records, takes the exact lower-case
// name.
TEST(LevelNames, PolicyLevelsIgnoreCaseTheRecordReaderDoesNot) {
  EXPECT_EQ(parse_log_level("WARN"), LogLevel::Warn);
  EXPECT_EQ(parse_log_level("TrAcE"), LogLevel::Trace);
  EXPECT_EQ(parse_log_level(" warn"), std::nullopt);
  EXPECT_EQ(parse_log_level(""), std::nullopt);
  EXPECT_EQ(parse_level_name("debug").value(), LogLevel::Debug);
  EXPECT_FALSE(parse_level_name("Debug"));
  EXPECT_EQ(parse_diagnostic_category("dictation").value(), DiagnosticCategory::Dictation);
  EXPECT_EQ(parse_diagnostic_category("platformcall").value(), DiagnosticCategory::PlatformCall);
  EXPECT_FALSE(parse_diagnostic_category("Panic"));
}

}  // namespace
