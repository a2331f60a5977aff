/*
 * Checks how Windows paths are split into components, and which parent and file name they yield.
 * The splitting test turns each component into one tagged string, so its kind and text are
 * compared together against a table of cases. The other test compares results directly and keeps
 * an empty answer apart from no answer.
 */
#include <gtest/gtest.h>

#include "util/windows_path.hpp"

using namespace ruva::util;

namespace {

std::vector<std::string> parts_of(std::string_view path) {
  std::vector<std::string> out;
  for (const auto& part : windows_path_components(path)) {
    // Plain names fall through to an empty tag, so "C:rel\x" becomes "prefix:C:", "rel", "x", with
    // no root entry.
    const char* kind = part.kind == WindowsPathPart::Prefix    ? "prefix:"
                       : part.kind == WindowsPathPart::Root    ? "root:"
                       : part.kind == WindowsPathPart::Current ? "cur:"
                       : part.kind == WindowsPathPart::Parent  ? "parent:"
                                                               : "";
    out.push_back(kind + std::string(part.text));
  }
  return out;
}

TEST(WindowsPath, SplitsPrefixesRootsAndNamesWithBothSeparators) {
  struct Case {
    std::string path;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {R"(C:\Apps\Ruva DI\ruva-di.exe)", {"prefix:C:", "root:\\", "Apps", "Ruva DI", "ruva-di.exe"}},
      {"C:/Apps//x.exe", {"prefix:C:", "root:/", "Apps", "x.exe"}},
      {R"(C:rel\x)", {"prefix:C:", "rel", "x"}},
      {R"(\\server\share\Temp\x.exe)", {"prefix:\\\\server\\share", "root:\\", "Temp", "x.exe"}},
      {R"(\\?\C:\Apps\x.exe)", {"prefix:\\\\?\\C:", "root:\\", "Apps", "x.exe"}},
      {R"(\\?\UNC\server\share\x)", {"prefix:\\\\?\\UNC\\server\\share", "root:\\", "x"}},
      // After "\\?\" only "\" separates and "." is a name.
      {R"(\\?\C:\a/b\.\x)", {"prefix:\\\\?\\C:", "root:\\", "a/b", ".", "x"}},
      {R"(.\a\.\b\..\c)", {"cur:.", "a", "b", "parent:..", "c"}},
      {R"(\a\b)", {"root:\\", "a", "b"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parts_of(c.path), c.parts) << c.path;
}

TEST(WindowsPath, ParentAndLastPart) {
  EXPECT_EQ(windows_path_parent(R"(C:\Apps\Ruva DI\ruva-di.exe)"), R"(C:\Apps\Ruva DI)");
  // Directly under a root, the parent keeps the separator, since "C:" alone would mean the drive's
  // current directory.
  EXPECT_EQ(windows_path_parent(R"(C:\x.exe)"), R"(C:\)");
  EXPECT_EQ(windows_path_parent(R"(\\server\share\x.exe)"), R"(\\server\share\)");
  // A lone name has the empty path as parent; a bare root or an empty path has none.
  EXPECT_EQ(windows_path_parent("x.exe"), "");
  EXPECT_EQ(windows_path_parent(R"(C:\)"), std::nullopt);
  EXPECT_EQ(windows_path_parent(""), std::nullopt);
  EXPECT_EQ(windows_path_file_name(R"(C:\Apps\ruva-di.exe)"), "ruva-di.exe");
  // A trailing ".." is a parent step, not a name.
  EXPECT_EQ(windows_path_file_name(R"(C:\Apps\..)"), std::nullopt);
  EXPECT_EQ(windows_path_file_name(R"(C:\)"), std::nullopt);
}

}  // namespace
