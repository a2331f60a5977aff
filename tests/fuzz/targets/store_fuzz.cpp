// The key-value store's readers of outside input: the store names pages pass to
// "plugin:store|load" (which must name a file inside the data folder, read as this system and as
// Windows would read it) and the store files on disk. The first byte picks the part; both work in
// a folder of this process's own in /dev/shm.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_target.hpp"
#include "fw/config/store.hpp"
#include "util/file.hpp"
#include "util/json.hpp"

using namespace ruva;
namespace fs = std::filesystem;

namespace {

const fs::path& base() {
  static const fs::path folder = [] {
    auto own = fuzz::scratch_folder("ruva-fuzz-store-") / "data";
    fs::create_directories(own);
    return own;
  }();
  return folder;
}

void store_name(std::string_view input) {
  fw::StoreRegistry registry([] { return util::Result<fs::path>(base()); });
  auto store = registry.open(std::string(input), fw::StoreOptions{.auto_save = std::nullopt});
  if (!store) {
    FUZZ_CHECK(!store.error().empty());
    return;
  }
  // A file strictly inside the folder, whatever the name's dots and separators said.
  auto relative = (*store)->path().lexically_relative(base());
  FUZZ_CHECK(!relative.empty() && *relative.begin() != ".." && *relative.begin() != ".");
  FUZZ_CHECK(relative.is_relative());
  // Backslashes are separators on Windows: the name read that way stays inside too.
  FUZZ_CHECK(input.find("\\..\\") == std::string_view::npos && !input.starts_with("..\\") && !input.starts_with("\\") &&
             !input.ends_with("\\.."));
}

void store_file(std::string_view input) {
  static const fs::path file = base() / "settings.json";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(input.data(), static_cast<std::streamsize>(input.size()));
  }
  fw::StoreRegistry registry([] { return util::Result<fs::path>(base()); });
  auto store = registry.open("settings.json", fw::StoreOptions{.auto_save = std::nullopt});
  auto reference = util::parse_json(input, util::DuplicateKeys::Allow);
  if (!store) {
    FUZZ_CHECK(!store.error().empty());
    FUZZ_CHECK(!input.empty() && (!reference || !reference->is_object()));
    return;
  }
  auto entries = (*store)->entries();
  FUZZ_CHECK(entries.is_object());
  if (input.empty())
    FUZZ_CHECK(entries.empty());
  else
    FUZZ_CHECK(reference && util::to_json_text(*reference) == util::to_json_text(entries));
  FUZZ_CHECK((*store)->length() == entries.size());
}

}  // namespace

FUZZ_TARGET {
  if (size == 0) return 0;
  auto input = fuzz::text(data + 1, size - 1);
  if (data[0] % 2 == 0)
    store_name(input);
  else
    store_file(input);
  return 0;
}
