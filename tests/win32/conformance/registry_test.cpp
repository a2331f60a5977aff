// The registry: the settings the program keeps below HKEY_CURRENT_USER, the system's values it
// reads, and the change notification its colour watchers block in.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "conformance.hpp"
#include "registry_rig.hpp"

namespace ruva::conformance {
namespace {

using win32::HKEY;
using win32::LSTATUS;
using win32::RegValue;

constexpr DWORD kRRF_RT_REG_BINARY = 0x00000008;
constexpr DWORD kRRF_NOEXPAND = 0x10000000;
constexpr DWORD kREG_BINARY = 3;
constexpr const char16_t* kRoot = u"Software\\RuvaConformance";

LSTATUS status(DWORD code) { return static_cast<LSTATUS>(code); }

std::vector<std::uint8_t> sz(const std::u16string& text) {
  std::vector<std::uint8_t> bytes((text.size() + 1) * 2, 0);
  std::memcpy(bytes.data(), text.data(), text.size() * 2);
  return bytes;
}

std::vector<std::uint8_t> dword(DWORD value) {
  std::vector<std::uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

class RegistryConformance : public ConformanceTest {
 protected:
  // A key of this test's own below the current user, holding "text" (REG_SZ "abc") and "number"
  // (REG_DWORD 7) and nothing else the test reads.
  void SetUp() override {
    ConformanceTest::SetUp();
    path_ = std::u16string(kRoot) + u"\\" + test_name();
    ASSERT_EQ(os().RegCreateKeyExW(win32::kHKEY_CURRENT_USER, path_, &key_), 0);
    for (const char16_t* name : {u"gone", u"unterminated", u"raw"}) os().RegDeleteValueW(key_, name);
    ASSERT_EQ(os().RegSetValueExW(key_, u"text", win32::kREG_SZ, sz(u"abc")), 0);
    ASSERT_EQ(os().RegSetValueExW(key_, u"number", win32::kREG_DWORD, dword(7)), 0);
  }
  void TearDown() override {
    if (key_) os().RegCloseKey(key_);
    ConformanceTest::TearDown();
  }
  static std::u16string test_name() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    return std::u16string(name.begin(), name.end());
  }
  HKEY open_again() {
    HKEY other = 0;
    EXPECT_EQ(os().RegOpenKeyExW(win32::kHKEY_CURRENT_USER, path_, &other), 0);
    return other;
  }
  // Changes a value of the key through a handle of its own, as another program would.
  void change_value(const std::u16string& below = u"") {
    HKEY other = 0;
    ASSERT_EQ(os().RegCreateKeyExW(win32::kHKEY_CURRENT_USER, below.empty() ? path_ : path_ + u"\\" + below, &other),
              0);
    // Never the value a run before left: rewriting the same data may go unreported.
    static DWORD next = static_cast<DWORD>(std::chrono::steady_clock::now().time_since_epoch().count());
    EXPECT_EQ(os().RegSetValueExW(other, u"changed", win32::kREG_DWORD, dword(++next)), 0);
    os().RegCloseKey(other);
  }

  std::u16string path_;
  HKEY key_ = 0;
};

// RegGetValueW: dwFlags restricts the types accepted (RRF_RT_*, combinable, beside options such
// as RRF_NOEXPAND), so options alone accept nothing; "if the data's type does not meet this
// restriction, the function fails" with ERROR_UNSUPPORTED_TYPE. A value or key that does not exist answers
// ERROR_FILE_NOT_FOUND.
TEST_F(RegistryConformance, GetValueAcceptsOnlyTheTypesAskedFor) {
  struct Case {
    const char16_t* subkey;
    const char16_t* name;
    DWORD flags;
    DWORD status;
    DWORD type;
  } cases[] = {
      {u"", u"number", win32::kRRF_RT_REG_DWORD, win32::kERROR_SUCCESS, win32::kREG_DWORD},
      {u"", u"text", win32::kRRF_RT_REG_SZ, win32::kERROR_SUCCESS, win32::kREG_SZ},
      {u"", u"text", win32::kRRF_RT_REG_DWORD, win32::kERROR_UNSUPPORTED_TYPE, 0},
      {u"", u"number", win32::kRRF_RT_REG_SZ | kRRF_RT_REG_BINARY, win32::kERROR_UNSUPPORTED_TYPE, 0},
      {u"", u"number", win32::kRRF_RT_REG_SZ | win32::kRRF_RT_REG_DWORD, win32::kERROR_SUCCESS, win32::kREG_DWORD},
      {u"", u"text", win32::kRRF_RT_ANY | kRRF_NOEXPAND, win32::kERROR_SUCCESS, win32::kREG_SZ},
      {u"", u"text", kRRF_NOEXPAND, win32::kERROR_UNSUPPORTED_TYPE, 0},
      {u"", u"missing", win32::kRRF_RT_ANY, win32::kERROR_FILE_NOT_FOUND, 0},
      {u"no such key", u"text", win32::kRRF_RT_ANY, win32::kERROR_FILE_NOT_FOUND, 0},
  };
  for (const auto& c : cases) {
    std::u16string subkey = *c.subkey ? path_ + u"\\" + c.subkey : path_;
    RegValue value;
    DWORD size = 64;
    EXPECT_EQ(os().RegGetValueW(win32::kHKEY_CURRENT_USER, subkey, c.name, c.flags, &value, &size), status(c.status))
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)) << " flags " << c.flags;
    if (c.status == win32::kERROR_SUCCESS) {
      EXPECT_EQ(value.type, c.type);
    }
  }
}

// RegGetValueW: with no buffer the call stores the data's size and succeeds; a buffer too small
// answers ERROR_MORE_DATA with the size needed; a string comes back with its terminating null.
TEST_F(RegistryConformance, GetValueMeasuresThenReads) {
  DWORD size = 0;
  EXPECT_EQ(os().RegGetValueW(win32::kHKEY_CURRENT_USER, path_, u"text", win32::kRRF_RT_REG_SZ, nullptr, &size), 0);
  EXPECT_EQ(size, 8u);
  RegValue value;
  for (DWORD too_small : {0u, 4u}) {
    size = too_small;
    EXPECT_EQ(os().RegGetValueW(win32::kHKEY_CURRENT_USER, path_, u"text", win32::kRRF_RT_REG_SZ, &value, &size),
              status(win32::kERROR_MORE_DATA))
        << too_small;
    EXPECT_EQ(size, 8u);
  }
  size = 8;
  ASSERT_EQ(os().RegGetValueW(win32::kHKEY_CURRENT_USER, path_, u"text", win32::kRRF_RT_REG_SZ, &value, &size), 0);
  EXPECT_EQ(value.data, sz(u"abc"));
  EXPECT_EQ(size, 8u);
}

// RegQueryValueExW's warning: a string value is "NOT guaranteed to be null-terminated. Use the
// RegGetValue function if you want to ensure returned string values are null-terminated."
TEST_F(RegistryConformance, GetValueTerminatesAStringStoredWithoutItsNull) {
  ASSERT_EQ(os().RegSetValueExW(key_, u"unterminated", win32::kREG_SZ, {'a', 0, 'b', 0}), 0);
  // Stored as given: the terminator below is the reading's, not one the writing took from past
  // the caller's bytes.
  DWORD stored = 0;
  ASSERT_EQ(os().RegQueryValueExW(key_, u"unterminated", nullptr, nullptr, &stored), 0);
  EXPECT_EQ(stored, 4u);
  RegValue value;
  DWORD size = 64;
  ASSERT_EQ(os().RegGetValueW(win32::kHKEY_CURRENT_USER, path_, u"unterminated", win32::kRRF_RT_REG_SZ, &value, &size),
            0);
  EXPECT_DOCUMENTED(value.data == sz(u"ab"), "registry.get_value_terminates_strings");
}

// The program reads the system's build number below HKEY_LOCAL_MACHINE as a REG_SZ of digits.
TEST_F(RegistryConformance, TheSystemsBuildNumberIsReadable) {
  system_records_its_build_number();
  RegValue value;
  DWORD size = 64;
  ASSERT_EQ(os().RegGetValueW(win32::kHKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                              u"CurrentBuildNumber", win32::kRRF_RT_REG_SZ, &value, &size),
            0);
  EXPECT_EQ(value.type, win32::kREG_SZ);
  ASSERT_GE(value.data.size(), 4u);
  EXPECT_TRUE(value.data[0] >= '0' && value.data[0] <= '9' && value.data[1] == 0);
}

// RegQueryValueExW: without a buffer it reports the type and size; a buffer smaller than the data
// answers ERROR_MORE_DATA and the size needed; a missing value ERROR_FILE_NOT_FOUND.
TEST_F(RegistryConformance, QueryValueReportsTypeAndSizeBeforeTheData) {
  DWORD type = win32::kREG_NONE;
  DWORD size = 0;
  ASSERT_EQ(os().RegQueryValueExW(key_, u"text", &type, nullptr, &size), 0);
  EXPECT_EQ(type, win32::kREG_SZ);
  EXPECT_EQ(size, 8u);
  std::vector<std::uint8_t> data;
  size = 2;
  EXPECT_EQ(os().RegQueryValueExW(key_, u"text", &type, &data, &size), status(win32::kERROR_MORE_DATA));
  EXPECT_EQ(size, 8u);
  size = 8;
  ASSERT_EQ(os().RegQueryValueExW(key_, u"text", &type, &data, &size), 0);
  EXPECT_EQ(data, sz(u"abc"));
  EXPECT_EQ(os().RegQueryValueExW(key_, u"missing", &type, nullptr, &size), status(win32::kERROR_FILE_NOT_FOUND));
}

// Values keep their type and bytes as written; a deleted value is gone, and deleting it again or
// opening a key that does not exist answers ERROR_FILE_NOT_FOUND. Names compare without regard
// to case.
TEST_F(RegistryConformance, WrittenValuesReadBackAndDeletedOnesAreGone) {
  ASSERT_EQ(os().RegSetValueExW(key_, u"raw", kREG_BINARY, {1, 2, 3}), 0);
  DWORD type = 0;
  std::vector<std::uint8_t> data;
  DWORD size = 16;
  ASSERT_EQ(os().RegQueryValueExW(key_, u"RAW", &type, &data, &size), 0);
  EXPECT_EQ(type, kREG_BINARY);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.begin() + 3), (std::vector<std::uint8_t>{1, 2, 3}));

  ASSERT_EQ(os().RegSetValueExW(key_, u"gone", win32::kREG_DWORD, dword(1)), 0);
  EXPECT_EQ(os().RegDeleteValueW(key_, u"Gone"), 0);
  EXPECT_EQ(os().RegQueryValueExW(key_, u"gone", &type, nullptr, &size), status(win32::kERROR_FILE_NOT_FOUND));
  EXPECT_EQ(os().RegDeleteValueW(key_, u"gone"), status(win32::kERROR_FILE_NOT_FOUND));
  HKEY missing = 0;
  EXPECT_EQ(os().RegOpenKeyExW(win32::kHKEY_CURRENT_USER, path_ + u"\\no such key", &missing),
            status(win32::kERROR_FILE_NOT_FOUND));
}

// RegNotifyChangeKeyValue, asynchronous: "the function returns immediately and changes are
// reported by signaling this event"; it "detects a single change", so a second change goes
// unreported until the caller asks again.
TEST_F(RegistryConformance, AsynchronousNotificationSignalsOnceOnAChange) {
  HANDLE event = os().CreateEventW(false, false);
  ASSERT_EQ(os().RegNotifyChangeKeyValue(key_, false, win32::kREG_NOTIFY_CHANGE_LAST_SET, event, true), 0);
  EXPECT_EQ(os().WaitForSingleObject(event, 0), win32::kWAIT_TIMEOUT);
  change_value();
  EXPECT_EQ(os().WaitForSingleObject(event, 5000), win32::kWAIT_OBJECT_0);
  change_value();
  EXPECT_EQ(os().WaitForSingleObject(event, 200), win32::kWAIT_TIMEOUT);
  os().CloseHandle(event);
}

// bWatchSubtree: "If this parameter is TRUE, the function reports changes in the specified key
// and its subkeys. If the parameter is FALSE, the function reports changes only in the specified
// key."
TEST_F(RegistryConformance, OnlyASubtreeWatchSeesChangesBelowTheKey) {
  change_value(u"below");  // the subkey exists before the watches begin
  HKEY other = open_again();
  HANDLE subtree = os().CreateEventW(true, false);
  HANDLE key_only = os().CreateEventW(true, false);
  ASSERT_EQ(os().RegNotifyChangeKeyValue(key_, true, win32::kREG_NOTIFY_CHANGE_LAST_SET, subtree, true), 0);
  ASSERT_EQ(os().RegNotifyChangeKeyValue(other, false, win32::kREG_NOTIFY_CHANGE_LAST_SET, key_only, true), 0);
  change_value(u"below");
  EXPECT_EQ(os().WaitForSingleObject(subtree, 5000), win32::kWAIT_OBJECT_0);
  EXPECT_EQ(os().WaitForSingleObject(key_only, 200), win32::kWAIT_TIMEOUT);
  os().RegCloseKey(other);
  os().CloseHandle(subtree);
  os().CloseHandle(key_only);
}

// "If the specified key is closed, the event is signaled."
TEST_F(RegistryConformance, ClosingAWatchedKeySignalsItsEvent) {
  HKEY other = open_again();
  HANDLE event = os().CreateEventW(true, false);
  ASSERT_EQ(os().RegNotifyChangeKeyValue(other, false, win32::kREG_NOTIFY_CHANGE_LAST_SET, event, true), 0);
  EXPECT_EQ(os().WaitForSingleObject(event, 0), win32::kWAIT_TIMEOUT);
  EXPECT_EQ(os().RegCloseKey(other), 0);
  EXPECT_EQ(os().WaitForSingleObject(event, 5000), win32::kWAIT_OBJECT_0);
  os().CloseHandle(event);
}

// Synchronous, as the colour watchers call it: "If fAsynchronous is FALSE, the function does not
// return until a change has occurred" (hEvent is then ignored).
TEST_F(RegistryConformance, SynchronousNotificationReturnsAfterAChange) {
  HKEY other = open_again();
  std::atomic<bool> returned = false;
  LSTATUS result = -1;
  std::thread watcher([&] {
    result = os().RegNotifyChangeKeyValue(other, false, win32::kREG_NOTIFY_CHANGE_LAST_SET, 0, false);
    returned = true;
  });
  // The watcher registers at a moment of its own: changes go on until it has returned.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!returned && std::chrono::steady_clock::now() < deadline) {
    change_value();
    if (backend() == Backend::Windows)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    else
      std::this_thread::yield();
  }
  bool in_time = returned;
  // A watcher still waiting is woken by closing its key, so the test ends either way.
  if (!in_time) os().RegCloseKey(other);
  watcher.join();
  ASSERT_TRUE(in_time) << "no change was reported within 5 s";
  EXPECT_EQ(result, 0);
  os().RegCloseKey(other);
}

}  // namespace
}  // namespace ruva::conformance
