// Child processes on anonymous pipes: how the program runs its PowerShell, feeds it scripts and
// learns that it is gone.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "conformance.hpp"
#include "process_spawn_rig.hpp"
#include "util/thread.hpp"

namespace ruva::conformance {
namespace {

using ProcessSpawnConformance = ConformanceTest;
using namespace std::chrono_literals;

constexpr std::string_view kMarkerStatement = "Write-Output '<<<PM_END>>>'\n";
constexpr std::string_view kMarkerLine = "<<<PM_END>>>\r\n";
// Long enough for a child that is slow to start under load; a pass never waits for it.
constexpr auto kDeadline = 20s;

struct Transfer {
  BOOL done = win32::kFALSE;
  DWORD count = 0;
  DWORD error = 0;
  std::string bytes;
};

// One ReadFile on a thread of its own, answered if it returns before the deadline. A read that
// is still blocked means some copy of the pipe's writing end is still open.
std::optional<Transfer> read_within(win32::Api &os, HANDLE pipe) {
  auto result = std::make_shared<std::promise<Transfer>>();
  auto answered = result->get_future();
  util::spawn_detached("", [&os, pipe, result] {
    Transfer transfer;
    char buffer[4096];
    transfer.done = os.ReadFile(pipe, buffer, sizeof buffer, &transfer.count);
    transfer.error = transfer.done ? 0 : os.GetLastError();
    transfer.bytes.assign(buffer, transfer.done ? transfer.count : 0);
    result->set_value(std::move(transfer));
  });
  if (answered.wait_for(kDeadline) != std::future_status::ready) return std::nullopt;
  return answered.get();
}

Transfer write(win32::Api &os, HANDLE pipe, std::string_view bytes) {
  Transfer transfer;
  transfer.done = os.WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &transfer.count);
  transfer.error = transfer.done ? 0 : os.GetLastError();
  return transfer;
}

// Reads until the answer's end-marker line; nothing when the stream fails or ends first.
std::optional<std::string> read_answer(win32::Api &os, HANDLE pipe) {
  std::string answer;
  while (!answer.ends_with(kMarkerLine)) {
    auto read = read_within(os, pipe);
    if (!read || !read->done) return std::nullopt;
    answer += read->bytes;
  }
  return answer;
}

class Child {
 public:
  explicit Child(win32::Api &os, win32::ChildStdio stdio = {}) : os_(os) {
    auto program = process_rig::answering_program();
    started =
        os.CreateProcessW(program.application_name, program.command_line, win32::kCREATE_NO_WINDOW, stdio, &process);
    error = started ? 0 : os.GetLastError();
  }
  ~Child() {
    // Closing its input ends the child.
    for (HANDLE handle : {process.input, process.output, process.process, process.thread})
      if (handle) os_.CloseHandle(handle);
  }
  void close_input() {
    os_.CloseHandle(process.input);
    process.input = 0;
  }

  win32::ChildProcess process;
  BOOL started = win32::kFALSE;
  DWORD error = 0;

 private:
  win32::Api &os_;
};

// GetSystemDirectoryW: the system folder's path, without a trailing backslash (the folder is
// never a root), and its length in characters without the terminating null.
TEST_F(ProcessSpawnConformance, SystemFolderIsAnAbsolutePathEndingInSystem32) {
  std::u16string folder;
  UINT length = os().GetSystemDirectoryW(folder);
  ASSERT_GT(length, 3u);
  EXPECT_EQ(length, folder.size());
  EXPECT_EQ(folder.substr(1, 2), u":\\");
  std::u16string tail = folder.substr(folder.size() - 9);
  for (auto &c : tail)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  EXPECT_EQ(tail, u"\\system32");
}

// CreateProcess with STARTF_USESTDHANDLES: the child's standard streams are the handles given.
// "The ReadFile call returns when another process has written to the pipe"; WriteFile to a
// pipe "does not return until it has written the specified number of bytes", even past the
// pipe's buffer while the child reads. Once the child ended (its input closed), "ReadFile ...
// returns FALSE and GetLastError returns ERROR_BROKEN_PIPE" if all write handles are closed:
// the program must hold no copy of the child's end, or the read would wait for ever.
TEST_F(ProcessSpawnConformance, AChildAnswersThroughItsPipesAndItsEndBreaksThePipe) {
  Child child(os());
  ASSERT_TRUE(child.started) << child.error;
  EXPECT_NE(child.process.process, 0u);
  EXPECT_NE(child.process.thread, 0u);
  EXPECT_NE(child.process.process_id, 0u);
  ASSERT_NE(child.process.input, 0u);
  ASSERT_NE(child.process.output, 0u);

  std::string request = "Write-Output 'first'\n" + std::string(kMarkerStatement);
  EXPECT_EQ(write(os(), child.process.input, request).count, request.size());
  EXPECT_EQ(read_answer(os(), child.process.output), "first\r\n" + std::string(kMarkerLine));

  // Far more than a pipe's buffer in one call.
  std::string line(200, 'x');
  std::string big, expected;
  for (int i = 0; i < 1000; ++i) {
    big += "Write-Output '" + line + "'\n";
    expected += line + "\r\n";
  }
  big += kMarkerStatement;
  Transfer sent = write(os(), child.process.input, big);
  EXPECT_TRUE(sent.done);
  EXPECT_EQ(sent.count, big.size());
  EXPECT_EQ(read_answer(os(), child.process.output), expected + std::string(kMarkerLine));

  child.close_input();
  auto end = read_within(os(), child.process.output);
  ASSERT_TRUE(end.has_value()) << "the read never returned: a copy of the child's output end is open";
  EXPECT_FALSE(end->done);
  EXPECT_EQ(end->error, win32::kERROR_BROKEN_PIPE);
  EXPECT_EQ(end->count, 0u);
}

// A child that ended without a word (as a crash ends it): reading its output fails with
// ERROR_BROKEN_PIPE, and writing to its input fails with ERROR_NO_DATA ("the pipe is being
// closed"), since no reading end is left once the program holds none.
TEST_F(ProcessSpawnConformance, PipesOfAChildThatWasEndedFailWithTheDeadPeerCodes) {
  Child child(os());
  ASSERT_TRUE(child.started) << child.error;
  process_rig::end_child(child.process);

  auto read = read_within(os(), child.process.output);
  ASSERT_TRUE(read.has_value()) << "the read never returned: a copy of the child's output end is open";
  EXPECT_FALSE(read->done);
  EXPECT_EQ(read->error, win32::kERROR_BROKEN_PIPE);
  Transfer written = write(os(), child.process.input, "Write-Output 'late'\n");
  EXPECT_FALSE(written.done);
  EXPECT_EQ(written.error, win32::kERROR_NO_DATA);
}

// PROC_THREAD_ATTRIBUTE_HANDLE_LIST: with it, a child inherits only the listed handles, not
// every inheritable handle of its parent. A pipe the program opened elsewhere for inheritance
// must not stay open in the PowerShell child, or its reader would never see the pipe's end.
TEST_F(ProcessSpawnConformance, AChildInheritsItsStreamsAndNoOtherHandle) {
  process_rig::InheritablePipe elsewhere;
  Child child(os());
  ASSERT_TRUE(child.started) << child.error;
  elsewhere.close_writer();
  EXPECT_FALSE(elsewhere.writer_open());
  // The child was still running while it was asked.
  std::string request = "Write-Output 'alive'\n" + std::string(kMarkerStatement);
  write(os(), child.process.input, request);
  EXPECT_EQ(read_answer(os(), child.process.output), "alive\r\n" + std::string(kMarkerLine));
}

// Streams sent to the null device get no pipe, so the program is handed no end for them.
TEST_F(ProcessSpawnConformance, StreamsSentToTheNullDeviceGetNoPipe) {
  Child child(os(), {win32::ChildStream::Null, win32::ChildStream::Null, win32::ChildStream::Null});
  ASSERT_TRUE(child.started) << child.error;
  EXPECT_NE(child.process.process, 0u);
  EXPECT_EQ(child.process.input, 0u);
  EXPECT_EQ(child.process.output, 0u);
}

// CreateProcessW of a file that does not exist fails with ERROR_FILE_NOT_FOUND and starts
// nothing.
TEST_F(ProcessSpawnConformance, AProgramThatIsNotThereStartsNothing) {
  std::u16string folder;
  ASSERT_GT(os().GetSystemDirectoryW(folder), 0u);
  std::u16string missing = folder + u"\\ruva-no-such-program.exe";
  win32::ChildProcess child;
  EXPECT_FALSE(os().CreateProcessW(missing, u"\"" + missing + u"\" -Command -", win32::kCREATE_NO_WINDOW, {}, &child));
  EXPECT_EQ(os().GetLastError(), win32::kERROR_FILE_NOT_FOUND);
  EXPECT_EQ(child.process, 0u);
  EXPECT_EQ(child.input, 0u);
  EXPECT_EQ(child.output, 0u);
}

}  // namespace
}  // namespace ruva::conformance
