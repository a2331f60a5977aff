/*
 * Runs the startup helpers and commands against a simulated Windows, from single registry calls up
 * to the autostart entry, the one-time default and the command gate. The fixture makes a simulator
 * the active API, so a test plants registry values, variables or faults in it, calls the code and
 * reads the raw result back from the same simulator. Within a test the statements build on each
 * other: values stay from one step to the next, and a fault has to be queued before the call that
 * should meet it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fw/fake_app.hpp"
#include "system/startup/registry.hpp"
#include "system/startup/startup.hpp"
#include "system/temp_folder.hpp"
#include "util/utf.hpp"
#include "win32/registry.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;
using namespace ruva::system::startup;
using win32::sim::Op;

namespace {

// The simulator takes UTF-16 paths while the registry helpers take UTF-8, so some tests spell
// these same two keys again as narrow literals. Change both spellings together, or a test will
// plant a value in one key and read another.
const std::u16string kRun = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::u16string kOwn = u"Software\\vexo\\Ruva DI";
const std::u16string kExe = u"C:\\Program Files\\Ruva DI\\ruva-di.exe";
// Must name the same path as kExe. The quotation marks belong to the stored value, because the
// path contains spaces and an argument follows it.
const std::string kEntry = R"("C:\Program Files\Ruva DI\ruva-di.exe" --hidden)";

// Gives the raw bytes of a registry string. The buffer starts zero-filled, so the terminator needs
// no write of its own: "abc" becomes 8 bytes, or 6 when terminated is false.
std::vector<std::uint8_t> bytes_of(std::u16string_view units, bool terminated = true) {
  std::vector<std::uint8_t> out((units.size() + (terminated ? 1 : 0)) * 2, 0);
  std::memcpy(out.data(), units.data(), units.size() * 2);
  return out;
}

class Startup : public testing::Test {
 protected:
  // Declared before use_os, which is built from it; members are destroyed in reverse order, so the
  // simulator outlives its use as the active API.
  win32::sim::SimWin os;
  win32::ScopedApi use_os{os};
  testing_support::TempFolder folder;

  void SetUp() override {
    os.set_executable_path(kExe);
    // Only the variable is set here. A test that needs the directory to exist creates it itself.
    os.set_environment_variable(u"APPDATA", (folder / "roaming").u16string());
  }
  // Reads straight from the simulator instead of through registry_query_string, so writes are
  // checked independently of the read helper. An absent value gives nullopt, which differs from a
  // stored empty string. A value of another type fails the test but is still converted.
  std::optional<std::string> stored(const std::u16string& key, const std::u16string& name) {
    auto value = os.registry_value(key, name);
    if (!value) return std::nullopt;
    EXPECT_EQ(value->type, win32::kREG_SZ);
    std::u16string units(value->data.size() / 2, u'\0');
    std::memcpy(units.data(), value->data.data(), units.size() * 2);
    // Without a zero, find returns npos and substr keeps the whole text, so unterminated data
    // works too.
    return util::utf16_to_utf8_lossy(units.substr(0, units.find(u'\0')));
  }
};

// ---- registry helpers ----

TEST_F(Startup, StatusCodesMapToPresenceOrATextWithTheDecimalStatus) {
  // Absence is an ordinary result and not an error: 2 and 3 give Presence::Absent, which lets a
  // read answer with nullopt, while 5 becomes an error text.
  EXPECT_EQ(registry_error_to_presence(0), Presence::Present);
  EXPECT_EQ(registry_error_to_presence(234), Presence::Present);
  EXPECT_EQ(registry_error_to_presence(2), Presence::Absent);
  EXPECT_EQ(registry_error_to_presence(3), Presence::Absent);
  EXPECT_EQ(registry_error_to_presence(5).error(), "Windows registry query failed with error 5.");
}

TEST_F(Startup, QueriesReadOnlyStringValuesAndCutThemAtTheFirstZero) {
  // A text of nullopt means that the read succeeded and found no usable string; a failed read is
  // caught separately by the ASSERT_TRUE in the loop.
  struct Case {
    const char* what;
    win32::RegValue value;
    std::optional<std::string> text;
  };
  // The odd-size case has 3 bytes, one and a half units: the lone 'b' is completed with a zero
  // high byte rather than dropped. The case with an inner zero passes the length 5 explicitly,
  // since construction from a plain literal would already stop at "ab". The last expected text is
  // split before "b" because \x80b would be read as a single escape.
  const Case cases[] = {
      {"plain", {win32::kREG_SZ, bytes_of(u"abc")}, "abc"},
      {"expandable counts as absent", {win32::kREG_EXPAND_SZ, bytes_of(u"%TEMP%")}, std::nullopt},
      {"a number counts as absent", {win32::kREG_DWORD, {1, 0, 0, 0}}, std::nullopt},
      {"no terminator", {win32::kREG_SZ, bytes_of(u"abc", false)}, "abc"},
      {"odd size keeps the whole last unit", {win32::kREG_SZ, {'a', 0, 'b'}}, "ab"},
      {"cut at the first zero", {win32::kREG_SZ, bytes_of(std::u16string(u"ab\0cd", 5))}, "ab"},
      {"empty data", {win32::kREG_SZ, {}}, ""},
      // Kept as the system holds it (WTF-8): a path written back or compared stays the same path.
      {"unpaired surrogate", {win32::kREG_SZ, bytes_of(std::u16string(u"a") + char16_t(0xD800) + u"b")}, "a\xED\xA0\x80" "b"},
  };
  for (const auto& c : cases) {
    os.set_registry_value(u"Software\\T", u"v", c.value);
    auto read = registry_query_string("Software\\T", "v");
    ASSERT_TRUE(read) << c.what << ": " << read.error();
    EXPECT_EQ(*read, c.text) << c.what;
  }
  // A missing value and a missing key both count as success without a value.
  EXPECT_EQ(registry_query_string("Software\\T", "missing").value(), std::nullopt);
  EXPECT_EQ(registry_query_string("Software\\Missing", "v").value(), std::nullopt);
  EXPECT_EQ(os.registry_open_keys(), 0u);
}

// Each queued fault is used up by one matching call: after the failed open, the next read gets
// past the open and fails at the query instead. This is why every expectation queues its own fault
// first.
TEST_F(Startup, HelperFailuresAreTextsAndEveryKeyIsClosed) {
  os.set_registry_string(u"Software\\T", u"v", u"x");
  os.faults().fail(Op::RegOpenKeyExW, {.code = 5, .target = u"Software\\T"});
  EXPECT_EQ(registry_query_string("Software\\T", "v").error(), "Windows registry query failed with error 5.");
  // The target of a value operation is the key path, a backslash and the value name; the target of
  // an open is the key path alone.
  os.faults().fail(Op::RegQueryValueExW, {.code = 1015, .target = u"Software\\T\\v"});
  EXPECT_EQ(registry_query_string("Software\\T", "v").error(), "Windows registry query failed with error 1015.");
  // The second query (for the data) fails after the first one found the value.
  os.faults().fail(Op::RegQueryValueExW, {.from_call = 2, .code = 87});
  EXPECT_EQ(registry_query_string("Software\\T", "v").error(), "Windows registry query failed with error 87.");
  os.faults().fail(Op::RegCreateKeyExW, {.code = 5});
  EXPECT_EQ(registry_write_string("Software\\T", "v", "y").error(), "Windows registry key could not be opened (error 5).");
  os.faults().fail(Op::RegSetValueExW, {.code = 1021});
  EXPECT_EQ(registry_write_string("Software\\T", "v", "y").error(),
            "Windows registry value could not be written (error 1021).");
  // The same failed open is worded by operation: a read reports a failed query, a delete reports a
  // key that could not be opened.
  os.faults().fail(Op::RegOpenKeyExW, {.code = 5});
  EXPECT_EQ(registry_delete_value("Software\\T", "v").error(), "Windows registry key could not be opened (error 5).");
  os.faults().fail(Op::RegDeleteValueW, {.code = 1});
  EXPECT_EQ(registry_delete_value("Software\\T", "v").error(),
            "Windows registry value could not be removed (error 1).");
  EXPECT_EQ(os.registry_open_keys(), 0u);
  // The failed writes and deletes above must have left the planted value as it was.
  EXPECT_EQ(stored(u"Software\\T", u"v"), "x");
}

TEST_F(Startup, WritesCreateKeysAndDeletingSomethingAbsentSucceeds) {
  ASSERT_TRUE(registry_write_string("Software\\New\\Deep", "v", "Grüße"));
  EXPECT_EQ(stored(u"Software\\New\\Deep", u"v"), "Grüße");
  // The size is in bytes, so it also proves that the terminator was stored: 5 * 2 + 2 = 12. The
  // UTF-8 form has 7 bytes, so a size taken from it would not match.
  EXPECT_EQ(os.registry_value(u"Software\\New\\Deep", u"v")->data.size(), 12u);  // five units and the zero
  EXPECT_TRUE(registry_delete_value("Software\\New\\Deep", "v"));
  // Now the value is gone but its key remains; the next call has no key either. Both succeed, so
  // callers can delete without checking first.
  EXPECT_TRUE(registry_delete_value("Software\\New\\Deep", "v"));
  EXPECT_TRUE(registry_delete_value("Software\\Nowhere", "v"));
  EXPECT_EQ(os.registry_value(u"Software\\New\\Deep", u"v"), std::nullopt);
  EXPECT_EQ(os.registry_open_keys(), 0u);
}

// ---- paths ----

TEST_F(Startup, TemporaryFolders) {
  os.set_environment_variable(u"TEMP", u"C:\\Users\\a\\AppData\\Local\\Temp");
  // Removed so that only TEMP can supply a prefix for the cases below.
  os.set_environment_variable(u"TMP", std::nullopt);
  struct Case {
    const char* path;
    bool temp;
  };
  // Two separate rules make a path temporary: a whole component equal to "temp" or "tmp" in either
  // letter case, or a start that matches the variable's value. Temp2 passes only by the second
  // rule, while Temporary and attempt merely contain the letters and match neither.
  const Case cases[] = {
      {R"(C:\Users\a\Downloads\TEMP\x.exe)", true},
      {R"(C:\Users\a\Tmp\x.exe)", true},
      {R"(D:\temp)", true},
      {R"(D:\build\tmp)", true},
      {R"(D:/a/temp/x.exe)", true},
      {R"(\\server\share\Temp\x.exe)", true},
      {R"(\\?\C:\Temp\x.exe)", true},
      {R"(C:\Users\a\AppData\Local\Temp2\x.exe)", true},  // a plain prefix of TEMP
      {R"(c:\users\a\appdata\local\temp\x.exe)", true},
      {R"(C:\Program Files\Ruva DI\ruva-di.exe)", false},
      {R"(C:\Temporary\x.exe)", false},
      {R"(C:\attempt\x.exe)", false},
      {R"(C:\Users\a\AppData\Local\Tem)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_in_temp_folder(c.path), c.temp) << c.path;
  os.set_environment_variable(u"TEMP", std::nullopt);
  // E:\Scratch has no component that counts by name, so only the value of TMP can make it
  // temporary.
  os.set_environment_variable(u"TMP", u"E:\\Scratch");
  EXPECT_TRUE(is_in_temp_folder(R"(E:\Scratch\x.exe)"));
  // An empty variable has to be ignored, because every path starts with the empty string and would
  // otherwise count as temporary.
  os.set_environment_variable(u"TMP", u"");
  EXPECT_FALSE(is_in_temp_folder(R"(E:\Scratch\x.exe)"));
}

TEST_F(Startup, SameExecutablePath) {
  const std::string exe = R"(C:\Program Files\Ruva DI\ruva-di.exe)";
  struct Case {
    const char* stored;
    bool same;
  };
  // A value that opens with a quotation mark is compared up to the closing one, or to its end if
  // there is none. An unquoted value is compared whole, so a trailing --hidden makes it a
  // different path. Leading blanks and letter case do not matter.
  const Case cases[] = {
      {R"("C:\Program Files\Ruva DI\ruva-di.exe" --hidden)", true},
      {R"(  "c:\program files\ruva di\RUVA-DI.EXE")", true},
      {R"("C:\Program Files\Ruva DI\ruva-di.exe)", true},  // no closing quotation mark
      {R"(C:\Program Files\Ruva DI\ruva-di.exe --hidden)", false},
      {R"(C:\Program Files\Ruva DI\ruva-di.exe)", true},
      {R"("C:\Other\ruva-di.exe" --hidden)", false},
      {R"("" --hidden)", false},
      {"   ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_exe_path(c.stored, exe), c.same) << c.stored;
  EXPECT_TRUE(has_hidden_flag(std::vector<std::string>{"a", "--hidden"}));
  // The flag must equal a whole argument exactly, including its letter case.
  EXPECT_FALSE(has_hidden_flag(std::vector<std::string>{"--Hidden", "--hidden=1", "--hidde"}));
}

// ---- autostart ----

TEST_F(Startup, SwitchingOnWritesTheExactEntryAndOffRemovesIt) {
  ASSERT_TRUE(set_startup_autostart(true));
  EXPECT_EQ(stored(kRun, u"RuvaDI"), kEntry);
  EXPECT_EQ(is_startup_enabled(), true);
  ASSERT_TRUE(set_startup_autostart(false));
  EXPECT_EQ(stored(kRun, u"RuvaDI"), std::nullopt);
  EXPECT_EQ(is_startup_enabled(), false);
  EXPECT_TRUE(set_startup_autostart(false));  // nothing to remove
}

TEST_F(Startup, AnExecutableInATemporaryFolderIsRefusedButCanSwitchOff) {
  // Plants an entry that names the very executable set on the next line, so the path matches and
  // only the temporary folder is left to make is_startup_enabled answer false.
  os.set_registry_string(kRun, u"RuvaDI", u"\"C:\\Users\\a\\Temp\\ruva-di.exe\" --hidden");
  os.set_executable_path(u"C:\\Users\\a\\Temp\\ruva-di.exe");
  EXPECT_EQ(set_startup_autostart(true).error(),
            R"(Autostart cannot be enabled from a temporary path: C:\Users\a\Temp\ruva-di.exe)");
  EXPECT_EQ(is_startup_enabled(), false);
  // Taken before the refresh to show that ensure_startup_entry reports success here without
  // writing anything.
  const auto writes = os.registry_value_writes();
  EXPECT_TRUE(ensure_startup_entry());
  EXPECT_EQ(os.registry_value_writes(), writes);
  EXPECT_TRUE(set_startup_autostart(false));
  EXPECT_EQ(stored(kRun, u"RuvaDI"), std::nullopt);
}

TEST_F(Startup, TheRefreshRewritesOnlyThisExecutablesEntryIntoTheExactForm) {
  // enabled is checked before the refresh, after and written following it. The write count is
  // needed because "exact" and the rewritten cases end with the same text and differ only in
  // whether a write took place.
  struct Case {
    const char* what;
    std::optional<std::u16string> before;
    bool enabled;
    std::optional<std::string> after;
    bool written;
  };
  // An entry without the flag still counts as enabled, and the refresh adds the flag. Widening
  // kEntry char by char for the "exact" case works only because it is plain ASCII.
  const Case cases[] = {
      {"other letter case", u"\"c:\\program files\\ruva di\\ruva-di.exe\" --hidden", true, kEntry, true},
      {"without the flag", u"\"C:\\Program Files\\Ruva DI\\ruva-di.exe\"", true, kEntry, true},
      {"another executable", u"\"C:\\Other\\ruva-di.exe\" --hidden", false, R"("C:\Other\ruva-di.exe" --hidden)",
       false},
      {"unquoted", u"C:\\Program Files\\Ruva DI\\ruva-di.exe --hidden", false,
       R"(C:\Program Files\Ruva DI\ruva-di.exe --hidden)", false},
      {"exact", std::u16string(kEntry.begin(), kEntry.end()), true, kEntry, false},
      {"absent", std::nullopt, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The simulator is shared by all rounds, so the entry left by the previous case has to go
    // first; otherwise "absent" would find it.
    ASSERT_TRUE(registry_delete_value("Software\\Microsoft\\Windows\\CurrentVersion\\Run", "RuvaDI"));
    if (c.before) os.set_registry_string(kRun, u"RuvaDI", *c.before);
    EXPECT_EQ(is_startup_enabled(), c.enabled) << c.what;
    // Read after the case's own value has been planted, so that only writes made by the refresh
    // are counted.
    const auto writes = os.registry_value_writes();
    EXPECT_TRUE(ensure_startup_entry()) << c.what;
    EXPECT_EQ(stored(kRun, u"RuvaDI"), c.after) << c.what;
    EXPECT_EQ(os.registry_value_writes() - writes, c.written ? 1u : 0u) << c.what;
  }
  // Names the right program, but the type is not a plain string, so the query treats the entry as
  // absent.
  os.set_registry_value(kRun, u"RuvaDI", {win32::kREG_EXPAND_SZ, bytes_of(u"\"%ProgramFiles%\\Ruva DI\\ruva-di.exe\"")});
  EXPECT_EQ(is_startup_enabled(), false);
  os.faults().fail(Op::RegOpenKeyExW, {.code = 5, .target = kRun});
  EXPECT_EQ(ensure_startup_entry().error(), "Windows registry query failed with error 5.");
}

TEST_F(Startup, TheOneTimeDefault) {
  // Marker present: nothing changes, even with autostart off.
  os.set_registry_string(kOwn, u"StartupDefaultApplied", u"yes");
  auto writes = os.registry_value_writes();
  // The argument tells whether the install already existed. The marker counts by its presence and
  // not its text: "yes" works here although the code itself writes "1".
  EXPECT_TRUE(apply_startup_default_once(false));
  EXPECT_EQ(os.registry_value_writes(), writes);
  EXPECT_EQ(stored(kRun, u"RuvaDI"), std::nullopt);

  // An existing install only gets the marker.
  ASSERT_TRUE(registry_delete_value("Software\\vexo\\Ruva DI", "StartupDefaultApplied"));
  EXPECT_TRUE(apply_startup_default_once(true));
  EXPECT_EQ(stored(kOwn, u"StartupDefaultApplied"), "1");
  EXPECT_EQ(stored(kRun, u"RuvaDI"), std::nullopt);

  // A fresh install gets autostart and the marker.
  ASSERT_TRUE(registry_delete_value("Software\\vexo\\Ruva DI", "StartupDefaultApplied"));
  EXPECT_TRUE(apply_startup_default_once(false));
  EXPECT_EQ(stored(kRun, u"RuvaDI"), kEntry);
  EXPECT_EQ(stored(kOwn, u"StartupDefaultApplied"), "1");

  // From a temporary folder nothing is written, so a later start tries again.
  ASSERT_TRUE(registry_delete_value("Software\\vexo\\Ruva DI", "StartupDefaultApplied"));
  // Clears the entry left by the fresh-install step, so that finding none at the end shows that
  // this call wrote nothing.
  ASSERT_TRUE(set_startup_autostart(false));
  os.set_executable_path(u"C:\\Users\\a\\Temp\\ruva-di.exe");
  EXPECT_TRUE(apply_startup_default_once(false));
  EXPECT_EQ(stored(kOwn, u"StartupDefaultApplied"), std::nullopt);
  EXPECT_EQ(stored(kRun, u"RuvaDI"), std::nullopt);
}

TEST_F(Startup, AFreshInstallWhoseRunEntryCannotBeWrittenIsStillMarked) {
  // The target limits the fault to the autostart value, so the marker written through the same
  // function still succeeds.
  os.faults().fail(Op::RegSetValueExW, {.code = 5, .target = kRun + u"\\RuvaDI"});
  EXPECT_EQ(apply_startup_default_once(false).error(), "Windows registry value could not be written (error 5).");
  EXPECT_EQ(stored(kOwn, u"StartupDefaultApplied"), "1");
  EXPECT_EQ(stored(kRun, u"RuvaDI"), std::nullopt);
  // The fault is already used up and a write would now succeed, so it is the marker that keeps the
  // entry absent.
  EXPECT_TRUE(apply_startup_default_once(false));  // not tried again
  EXPECT_EQ(stored(kRun, u"RuvaDI"), std::nullopt);
  // A marker that cannot be written wins over the autostart result.
  ASSERT_TRUE(registry_delete_value("Software\\vexo\\Ruva DI", "StartupDefaultApplied"));
  os.faults().fail(Op::RegSetValueExW, {.code = 1021, .target = kOwn + u"\\StartupDefaultApplied"});
  // Autostart itself succeeded, as the entry below shows, yet the caller gets the marker's error.
  EXPECT_EQ(apply_startup_default_once(false).error(),
            "Windows registry value could not be written (error 1021).");
  EXPECT_EQ(stored(kRun, u"RuvaDI"), kEntry);
  os.faults().fail(Op::RegOpenKeyExW, {.code = 5, .target = kOwn});
  // The text is that of a failed query: the call stops at reading the marker and does not take an
  // unreadable one for a missing one.
  EXPECT_EQ(apply_startup_default_once(true).error(), "Windows registry query failed with error 5.");
}

TEST_F(Startup, AnExistingInstallIsOneWithSettingsOrWithoutAFolder) {
  // An unknown folder counts as an existing install, the case in which apply_startup_default_once
  // sets the marker without switching autostart on.
  EXPECT_TRUE(existing_install(util::fail("no folder")));
  std::filesystem::create_directories(folder / "roaming");
  // An existing but empty folder is not enough; settings.json decides.
  EXPECT_FALSE(existing_install(folder / "roaming"));
  testing_support::write_text(folder / "roaming" / "settings.json", "{}");
  EXPECT_TRUE(existing_install(folder / "roaming"));
}

TEST_F(Startup, AnEarlierInstallIsSeenByItsRunEntryOrItsFolder) {
  EXPECT_FALSE(detect_legacy_install());
  std::filesystem::create_directories(folder / "roaming" / std::string(kLegacyAppIdentifier));
  EXPECT_TRUE(detect_legacy_install());
  // Takes away the folder signal so that the Run entry can be tested alone. Without the variable
  // the answer is false, not an error.
  os.set_environment_variable(u"APPDATA", std::nullopt);
  EXPECT_FALSE(detect_legacy_install());
  // An expandable string counts as absent here too, so only a plain string value signals the
  // earlier install.
  os.set_registry_value(kRun, u"Parlomate", {win32::kREG_EXPAND_SZ, bytes_of(u"x")});
  EXPECT_FALSE(detect_legacy_install());
  os.set_registry_string(kRun, u"Parlomate", u"\"C:\\Parlomate\\p.exe\"");
  EXPECT_TRUE(detect_legacy_install());
}

// ---- commands ----

TEST_F(Startup, TheCommandsAnswerFromTheOperationsAndTheGate) {
  auto table = core::CommandTable::from_contract();
  // Two commands get the real functions and so act on the simulated registry. The third always
  // answers true, so a "false" for overlay-1 further down can only come from the gate.
  register_startup_commands(*table, {.is_startup_enabled = is_startup_enabled,
                                     .set_startup_enabled = set_startup_autostart,
                                     .detect_legacy_install = [] { return true; }});
  testing_support::RunningApp running([table](fw::Builder& builder) {
    builder.invoke_handler([table](fw::App& app, fw::Invocation& call) { return table->handle(app, call); });
  });
  // Turns both kinds of reply into one comparable text. A reply that is neither a rejection nor
  // JSON makes std::get throw and fails the test.
  auto answer = [&](const std::string& label, const std::string& command, const std::string& args = "{}") {
    auto reply = running.call(label, command, args);
    if (auto* rejected = std::get_if<fw::Rejection>(&reply)) return "rejected: " + rejected->text;
    return std::get<std::string>(reply);
  };
  EXPECT_EQ(answer("main", "startup_enabled"), "false");
  EXPECT_EQ(answer("chat-1", "set_startup_enabled", R"({"enabled":true})"), "null");
  EXPECT_EQ(answer("main", "startup_enabled"), "true");
  EXPECT_EQ(answer("chat-1", "legacy_app_installed"), "true");
  EXPECT_EQ(answer("overlay-1", "legacy_app_installed"), "false");
  // rfind with position 0 tests for a prefix. Outside the gate this command is rejected, whereas
  // legacy_app_installed answers false.
  EXPECT_EQ(answer("overlay-1", "startup_enabled").rfind("rejected: Fenster-Gate", 0), 0u);
  os.set_executable_path(u"C:\\Temp\\ruva-di.exe");
  EXPECT_EQ(answer("main", "set_startup_enabled", R"({"enabled":true})"),
            R"(rejected: Autostart cannot be enabled from a temporary path: C:\Temp\ruva-di.exe)");
}

}  // namespace
