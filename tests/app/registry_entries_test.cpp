/*
 * Runs the repair of the program's registry entries, the registration of its URL scheme and the
 * one-time copy of older settings against a simulated Windows, then checks what is stored
 * afterwards. A fixture test sets the executable path, may seed stale entries or inject a failing
 * call, and reads the values back through stored(). The simulator also counts value writes and
 * open keys, which shows that nothing extra was written and that no handle leaked on the way out.
 * The path helper at the end is tested without a simulator.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "app/registry_entries.hpp"
#include "app/setup.hpp"
#include "system/temp_folder.hpp"
#include "util/utf.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;
using win32::sim::Op;

namespace {

const std::u16string kInstall = u"Software\\vexo\\Ruva DI";
const std::u16string kCommand = u"Software\\Classes\\ruvadi\\shell\\open\\command";
const std::u16string kUninstall = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ruva DI";
const std::u16string kRun = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class RegistryEntries : public testing::Test {
 protected:
  // Declared before use_os, which refers to it. Members are built in this order and destroyed in
  // reverse, so the simulator is still there when the scope ends.
  win32::sim::SimWin os;
  win32::ScopedApi use_os{os};

  // Gives nullopt for a missing value and an empty string for a present but empty one, and the
  // tests rely on that difference.
  std::optional<std::string> stored(const std::u16string& key, const std::u16string& name) {
    auto value = os.registry_value(key, name);
    if (!value) return std::nullopt;
    std::u16string units(value->data.size() / 2, u'\0');
    // The bytes are copied into 16-bit units instead of being cast, as a byte buffer need not be
    // aligned for them. An odd last byte is dropped: five bytes give two units.
    std::memcpy(units.data(), value->data.data(), units.size() * 2);
    // Cuts the text at its terminator. Without one, find gives npos and substr keeps the whole
    // text.
    return util::utf16_to_utf8_lossy(units.substr(0, units.find(u'\0')));
  }
  // Entries an earlier run from a download folder left behind.
  void seed_temp_entries() {
    const std::u16string old = u"C:\\Users\\a\\AppData\\Local\\Temp\\x";
    os.set_registry_string(kInstall, u"", old);
    os.set_registry_string(kCommand, u"", u"\"" + old + u"\\ruva-di.exe\" \"%1\"");
    os.set_registry_string(kUninstall, u"InstallLocation", old);
    os.set_registry_string(kUninstall, u"DisplayIcon", u"\"" + old + u"\\ruva-di.exe\"");
    os.set_registry_string(kUninstall, u"UninstallString", u"\"" + old + u"\\uninstall.exe\"");
    os.set_registry_string(kRun, u"RuvaDI", u"\"" + old + u"\\ruva-di.exe\" --hidden");
  }
};

TEST_F(RegistryEntries, AnExecutableInATemporaryFolderDeletesTheInstallAndRunValuesOnly) {
  seed_temp_entries();
  // Neither this folder nor C:\Temp further down lies in a user's AppData, yet both must count as
  // temporary.
  os.set_executable_path(u"D:\\tmp\\ruva-di.exe");
  app::repair_registry_entries();
  EXPECT_EQ(stored(kInstall, u""), std::nullopt);
  EXPECT_EQ(stored(kRun, u"RuvaDI"), std::nullopt);
  // The command and uninstall values point to the same old folder but must stay; only the install
  // and Run values are deleted.
  EXPECT_EQ(stored(kCommand, u""), R"("C:\Users\a\AppData\Local\Temp\x\ruva-di.exe" "%1")");
  EXPECT_EQ(stored(kUninstall, u"InstallLocation"), R"(C:\Users\a\AppData\Local\Temp\x)");
  // A deletion is not counted as a write, so zero means that no value was rewritten either.
  EXPECT_EQ(os.registry_value_writes(), 0u);
  EXPECT_EQ(os.registry_open_keys(), 0u);
}

TEST_F(RegistryEntries, AnExecutableInANormalFolderRewritesAllFourEntries) {
  seed_temp_entries();
  os.set_executable_path(u"C:\\Apps\\Ruva DI\\ruva-di.exe");
  app::repair_registry_entries();
  // The new values follow from the executable path alone: the folder is the path without its last
  // part, and uninstall.exe is named beside the program.
  EXPECT_EQ(stored(kInstall, u""), R"(C:\Apps\Ruva DI)");
  EXPECT_EQ(stored(kCommand, u""), R"("C:\Apps\Ruva DI\ruva-di.exe" "%1")");
  EXPECT_EQ(stored(kUninstall, u"InstallLocation"), R"(C:\Apps\Ruva DI)");
  EXPECT_EQ(stored(kUninstall, u"DisplayIcon"), R"("C:\Apps\Ruva DI\ruva-di.exe")");
  EXPECT_EQ(stored(kUninstall, u"UninstallString"), R"("C:\Apps\Ruva DI\uninstall.exe")");
  EXPECT_EQ(stored(kRun, u"RuvaDI"), R"("C:\Apps\Ruva DI\ruva-di.exe" --hidden)");
  // One install value, one command, three uninstall values and one Run value make 1 + 1 + 3 + 1 =
  // 6. The seeding is not counted.
  EXPECT_EQ(os.registry_value_writes(), 6u);
  EXPECT_EQ(os.registry_open_keys(), 0u);
}

TEST_F(RegistryEntries, TheUninstallValuesAreWrittenInOrderAndAFailureDoesNotStopTheRest) {
  seed_temp_entries();
  os.set_executable_path(u"C:\\Apps\\Ruva DI\\ruva-di.exe");
  // The second uninstall value fails; the third is still written, as results are ignored.
  os.faults().fail(Op::RegSetValueExW, {.code = 5, .target = kUninstall + u"\\DisplayIcon"});
  app::repair_registry_entries();
  EXPECT_EQ(stored(kUninstall, u"InstallLocation"), R"(C:\Apps\Ruva DI)");
  // The refused write leaves the seeded value as it was.
  EXPECT_EQ(stored(kUninstall, u"DisplayIcon"), R"("C:\Users\a\AppData\Local\Temp\x\ruva-di.exe")");
  EXPECT_EQ(stored(kUninstall, u"UninstallString"), R"("C:\Apps\Ruva DI\uninstall.exe")");
  EXPECT_EQ(stored(kRun, u"RuvaDI"), R"("C:\Apps\Ruva DI\ruva-di.exe" --hidden)");
}

// Nothing is seeded here. The install value is created when missing, while the other entries are
// only rewritten where they already exist.
TEST_F(RegistryEntries, AMissingInstallValueIsWrittenAndNothingElseIsCreated) {
  os.set_executable_path(u"C:\\Apps\\Ruva DI\\ruva-di.exe");
  app::repair_registry_entries();
  EXPECT_EQ(stored(kInstall, u""), R"(C:\Apps\Ruva DI)");
  EXPECT_EQ(stored(kCommand, u""), std::nullopt);
  EXPECT_EQ(stored(kUninstall, u"InstallLocation"), std::nullopt);
  EXPECT_EQ(stored(kRun, u"RuvaDI"), std::nullopt);
  EXPECT_EQ(os.registry_value_writes(), 1u);

  // From a temporary folder not even the install key is written; entries elsewhere stay.
  win32::sim::SimWin fresh;
  // From here the calls go to the second simulator, which starts with an empty registry and a
  // write count of its own.
  win32::ScopedApi use_fresh(fresh);
  fresh.set_executable_path(u"C:\\Temp\\ruva-di.exe");
  fresh.set_registry_string(kRun, u"RuvaDI", u"\"C:\\Apps\\ruva-di.exe\" --hidden");
  app::repair_registry_entries();
  EXPECT_EQ(fresh.registry_value_writes(), 0u);
  // This value names a program outside the temporary folders and stays, whereas the first test's
  // Run value pointed into Temp and was deleted.
  EXPECT_NE(fresh.registry_value(kRun, u"RuvaDI"), std::nullopt);
}

TEST_F(RegistryEntries, QueryErrorsAndAnUnknownExecutableChangeNothing) {
  seed_temp_entries();
  os.set_executable_path(u"C:\\Apps\\Ruva DI\\ruva-di.exe");
  // The fault lasts until clear() below, so every attempt to open a key fails, not just the first
  // one. stored() asks the simulator directly and still works meanwhile.
  os.faults().fail(Op::RegOpenKeyExW, {.times = win32::sim::until_cleared, .code = 5});
  app::repair_registry_entries();
  EXPECT_EQ(stored(kCommand, u""), R"("C:\Users\a\AppData\Local\Temp\x\ruva-di.exe" "%1")");
  EXPECT_EQ(stored(kRun, u"RuvaDI"), R"("C:\Users\a\AppData\Local\Temp\x\ruva-di.exe" --hidden)");
  EXPECT_EQ(stored(kUninstall, u"InstallLocation"), R"(C:\Users\a\AppData\Local\Temp\x)");
  os.faults().clear(Op::RegOpenKeyExW);
  // A query error on the install key counts as no value: it is written, as for a missing one.
  EXPECT_EQ(stored(kInstall, u""), R"(C:\Apps\Ruva DI)");

  win32::sim::SimWin other;
  win32::ScopedApi use_other(other);
  // Without a path there is no folder to store. On this empty registry a known path would have led
  // to one write, as the test before shows.
  other.faults().fail(Op::GetModuleFileNameW, {.code = 5});
  app::repair_registry_entries();
  EXPECT_EQ(other.registry_value_writes(), 0u);
}

TEST_F(RegistryEntries, TheUrlSchemeGetsItsFourValues) {
  // The path starts with the verbatim prefix, which must not appear in the icon and command values
  // below.
  os.set_executable_path(u"\\\\?\\C:\\Apps\\Ruva DI\\ruva-di.exe");
  app::register_url_scheme("app.ruvadi.desktop");
  EXPECT_EQ(stored(u"Software\\Classes\\ruvadi", u""), "URL:app.ruvadi.desktop protocol");
  // Present but empty, not missing: Windows takes a class key for a URL scheme because this value
  // exists.
  EXPECT_EQ(stored(u"Software\\Classes\\ruvadi", u"URL Protocol"), "");
  EXPECT_EQ(stored(u"Software\\Classes\\ruvadi\\DefaultIcon", u""), R"(C:\Apps\Ruva DI\ruva-di.exe,0)");
  EXPECT_EQ(stored(kCommand, u""), R"("C:\Apps\Ruva DI\ruva-di.exe" "%1")");
  EXPECT_EQ(os.registry_value_writes(), 4u);
  EXPECT_EQ(os.registry_open_keys(), 0u);
}

TEST_F(RegistryEntries, TheFirstFailureEndsTheSchemeRegistrationWithEveryKeyClosed) {
  os.set_executable_path(u"C:\\Apps\\ruva-di.exe");
  // A fault target is the key, a backslash and the value name. The default value has an empty
  // name, so the target ends in the backslash.
  os.faults().fail(Op::RegSetValueExW, {.code = 5, .target = u"Software\\Classes\\ruvadi\\DefaultIcon\\"});
  app::register_url_scheme("app.ruvadi.desktop");
  // The scheme's default value and URL Protocol were written before the icon failed; the command
  // comes after it and is not tried.
  EXPECT_EQ(os.registry_value_writes(), 2u);
  EXPECT_EQ(stored(kCommand, u""), std::nullopt);
  EXPECT_EQ(os.registry_open_keys(), 0u);
  os.faults().fail(Op::RegCreateKeyExW, {.code = 5, .target = kCommand});
  app::register_url_scheme("app.ruvadi.desktop");
  EXPECT_EQ(stored(kCommand, u""), std::nullopt);
  EXPECT_EQ(os.registry_open_keys(), 0u);
}

TEST(VerbatimPrefix, IsDroppedOnlyWhenTheRestIsAnOrdinaryPath) {
  EXPECT_EQ(app::without_verbatim_prefix(R"(\\?\C:\Apps\Ruva DI\ruva-di.exe)"), R"(C:\Apps\Ruva DI\ruva-di.exe)");
  EXPECT_EQ(app::without_verbatim_prefix(R"(C:\Apps\x.exe)"), R"(C:\Apps\x.exe)");
  // Each of these would change its meaning or stop working without the prefix, which turns off the
  // usual path handling such as resolving ".." and turning slashes round.
  for (std::string kept : {R"(\\?\UNC\server\share\x.exe)", R"(\\?\C:\a\..\x.exe)", R"(\\?\C:\a/b\x.exe)",
                           R"(\\?\Volume{1}\x.exe)"})
    EXPECT_EQ(app::without_verbatim_prefix(kept), kept);
  // Without the prefix 303 characters would remain, more than the classic limit of 260. rfind from
  // position 0 can match only at the start, so a result of 0 means the prefix was kept.
  EXPECT_EQ(app::without_verbatim_prefix("\\\\?\\C:\\" + std::string(300, 'a')).rfind("\\\\?\\", 0), 0u);
}

TEST(LegacySettings, AreCopiedOnceAndNeverOverwrite) {
  testing_support::TempFolder folder;
  win32::sim::SimWin os;
  win32::ScopedApi use_os(os);
  os.set_environment_variable(u"APPDATA", folder.path().u16string());
  const auto earlier = folder / "app.vexoki.desktop" / "settings.json";
  const auto current = folder / "app.ruvadi.desktop" / "settings.json";

  app::copy_legacy_settings("app.ruvadi.desktop", "app.vexoki.desktop");  // nothing to copy
  EXPECT_FALSE(std::filesystem::exists(current));

  testing_support::write_text(earlier, R"({"settings":1})");
  app::copy_legacy_settings("app.ruvadi.desktop", "app.vexoki.desktop");
  EXPECT_EQ(testing_support::read_text(current), R"({"settings":1})");

  // The source changes while the target exists, so a second copy would show up as the value 2.
  testing_support::write_text(earlier, R"({"settings":2})");
  app::copy_legacy_settings("app.ruvadi.desktop", "app.vexoki.desktop");
  EXPECT_EQ(testing_support::read_text(current), R"({"settings":1})");

  // With the target gone and the source still there, only the missing APPDATA variable can keep
  // the copy from happening.
  std::filesystem::remove(current);
  os.set_environment_variable(u"APPDATA", std::nullopt);
  app::copy_legacy_settings("app.ruvadi.desktop", "app.vexoki.desktop");
  EXPECT_FALSE(std::filesystem::exists(current));
}

}  // namespace
