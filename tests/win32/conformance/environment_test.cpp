// The process environment: where the program finds its folders and its settings from outside.
#include <optional>
#include <string>

#include "conformance.hpp"
#include "environment_rig.hpp"

namespace ruva::conformance {
namespace {

using EnvironmentConformance = ConformanceTest;

// GetEnvironmentVariableW: "If the specified environment variable was not found in the
// environment block, GetLastError returns ERROR_ENVVAR_NOT_FOUND", and the call answers 0.
TEST_F(EnvironmentConformance, AVariableThatIsNotSetAnswersZeroAndNotFound) {
  std::u16string value = u"stale";
  environment_rig::set_variable(u"RUVA_CONFORMANCE_GONE", std::nullopt);
  EXPECT_EQ(os().GetEnvironmentVariableW(u"RUVA_CONFORMANCE_GONE", value), 0u);
  EXPECT_EQ(os().GetLastError(), win32::kERROR_ENVVAR_NOT_FOUND);
}

// The answer is the value's length in characters without the terminating null, whatever its
// length (a buffer too small answers the size it needs, which the seam must follow); names are
// not case-sensitive; an empty value also answers 0, but without ERROR_ENVVAR_NOT_FOUND.
TEST_F(EnvironmentConformance, ValuesOfAnyLengthAnswerTheirLengthAndNamesIgnoreCase) {
  struct Case {
    std::u16string set_as, asked_as, value;
  } cases[] = {
      {u"RUVA_CONFORMANCE_SHORT", u"RUVA_CONFORMANCE_SHORT", u"C:\\Users\\Zoë\\文件"},
      {u"Ruva_Conformance_Mixed", u"rUVA_cONFORMANCE_mIXED", u"mixed"},
      {u"RUVA_CONFORMANCE_LONG", u"ruva_conformance_long", std::u16string(5000, u'\u00e9')},
      {u"RUVA_CONFORMANCE_EXACT", u"RUVA_CONFORMANCE_EXACT", std::u16string(256, u'x')},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.set_as.begin(), c.set_as.end()));
    environment_rig::set_variable(c.set_as, c.value);
    std::u16string value;
    EXPECT_EQ(os().GetEnvironmentVariableW(c.asked_as, value), c.value.size());
    EXPECT_EQ(value, c.value);
    environment_rig::set_variable(c.set_as, std::nullopt);
  }

  environment_rig::set_variable(u"RUVA_CONFORMANCE_EMPTY", u"");
  os().SetLastError(win32::kERROR_ENVVAR_NOT_FOUND);  // a stale error must not read as "not set"
  std::u16string value = u"stale";
  EXPECT_EQ(os().GetEnvironmentVariableW(u"RUVA_CONFORMANCE_EMPTY", value), 0u);
  EXPECT_NE(os().GetLastError(), win32::kERROR_ENVVAR_NOT_FOUND);
  EXPECT_EQ(value, u"");
  environment_rig::set_variable(u"RUVA_CONFORMANCE_EMPTY", std::nullopt);
}

// The program's folders come from APPDATA and LOCALAPPDATA, which every user session sets (SimWin
// to folders of the machine it runs on, so no Windows path is asked for here).
TEST_F(EnvironmentConformance, TheUsersAppDataFoldersAreSet) {
  for (const char16_t *name : {u"APPDATA", u"LOCALAPPDATA"}) {
    std::u16string value;
    DWORD length = os().GetEnvironmentVariableW(name, value);
    EXPECT_GT(length, 0u);
    EXPECT_EQ(length, value.size());
  }
}

}  // namespace
}  // namespace ruva::conformance
