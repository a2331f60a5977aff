/*
 * Compares the window icon built into the generated context, byte for byte, with the icon file in
 * the source folder.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/generated_context.hpp"
#include "support/source_dir.hpp"

using namespace ruva;

namespace {

// Binary mode keeps line-end bytes as they are. A file that cannot be opened gives an empty
// vector, which the size check reports.
std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The build embeds the committed icon file; a stale or truncated table would show here.
TEST(GeneratedContext, CarriesTheWindowIconFromTheIconsFolder) {
  auto expected = read_bytes(testing_support::source_dir() + "/icons/window-icon.rgba");
  ASSERT_EQ(expected.size(), 32u * 32u * 4u) << "icons/window-icon.rgba";
  auto icon = app::generated_context().default_window_icon_rgba;
  EXPECT_EQ(icon.size(), 4096u);
  EXPECT_TRUE(icon == expected) << "the embedded icon differs from icons/window-icon.rgba";
}

}  // namespace
