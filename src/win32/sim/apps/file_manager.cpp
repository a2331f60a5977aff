#include "win32/sim/apps/file_manager.hpp"

#include "win32/clipboard.hpp"

namespace ruva::win32::sim::apps {

namespace {
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
}  // namespace

std::vector<std::uint8_t> hdrop_bytes(const std::vector<std::u16string>& paths) {
  std::vector<std::uint8_t> out;
  put_u32(out, 20);  // pFiles: the names follow the header
  put_u32(out, 0);   // pt.x
  put_u32(out, 0);   // pt.y
  put_u32(out, 0);   // fNC
  put_u32(out, 1);   // fWide
  for (const auto& path : paths) {
    for (char16_t unit : path) {
      out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      out.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    out.insert(out.end(), {0, 0});
  }
  out.insert(out.end(), {0, 0});
  return out;
}

void FileManager::on_input(AppContext& context, const InputRecord& event) {
  if (event.vk == kVK_LCONTROL || event.vk == kVK_RCONTROL) {
    ctrl_ = !event.up;
    return;
  }
  if (event.up || !ctrl_ || event.vk != 'C') return;
  auto selected = context.shell_selection();
  if (selected.empty()) return;
  if (!context.open_clipboard()) return;
  if (context.empty_clipboard()) context.set_clipboard(kCF_HDROP, hdrop_bytes(selected));
  context.close_clipboard();
}

}  // namespace ruva::win32::sim::apps
