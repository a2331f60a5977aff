// The shell: the folders the program keeps its data in, and opening links, folders and the
// update installer with their programs.
#include <string>

#include "conformance.hpp"
#include "shell_rig.hpp"

namespace ruva::conformance {
namespace {

using ShellConformance = ConformanceTest;

constexpr std::intptr_t kSE_ERR_FNF = 2;
constexpr int kSW_HIDE = 0;

bool rooted(const std::u16string& path) {
  bool drive = path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/');
  return drive || path.starts_with(u"\\\\") || path.starts_with(u"/");
}

// SHGetKnownFolderPath: "When this method returns, contains the address of a pointer to a
// null-terminated Unicode string that specifies the path of the known folder" (S_OK on success).
TEST_F(ShellConformance, KnownFoldersAreRootedPaths) {
  for (auto folder :
       {win32::KnownFolder::RoamingAppData, win32::KnownFolder::LocalAppData, win32::KnownFolder::Downloads}) {
    std::u16string path;
    ASSERT_EQ(os().SHGetKnownFolderPath(folder, &path), win32::kS_OK) << static_cast<int>(folder);
    EXPECT_TRUE(rooted(path)) << static_cast<int>(folder);
    EXPECT_EQ(path.find(u'\0'), std::u16string::npos);
  }
}

// ShellExecuteW: "If the function succeeds, it returns a value greater than 32"; a file that is
// not found answers SE_ERR_FNF (2). Parameters go to the program started.
TEST_F(ShellConformance, AProgramStartsAndAMissingPathIsNotFound) {
  EXPECT_GT(os().ShellExecuteW(0, u"open", a_program_that_exits(), u"/c exit 0", u"", kSW_HIDE), 32);
  EXPECT_EQ(os().ShellExecuteW(0, u"open", u"C:\\ruva-conformance-missing\\nothing-here.txt", u"", u"",
                               win32::kSW_SHOWNORMAL),
            kSE_ERR_FNF);
}

}  // namespace
}  // namespace ruva::conformance
