#pragma once
// The shell: opening documents and links with their programs, and the known folders.
#include <cstdint>
#include <string>

#include "win32/types.hpp"

namespace ruva::win32 {

inline constexpr int kSW_SHOWNORMAL = 1;
// ShellExecuteW's failure codes (32 or less).
inline constexpr std::intptr_t kSE_ERR_FNF = 2;
inline constexpr std::intptr_t kSE_ERR_NOASSOC = 31;

// The shell's known folders the program uses.
enum class KnownFolder { RoamingAppData, LocalAppData, Downloads };

class Shell {
 public:
  virtual ~Shell() = default;

  // Opens a document or link with its associated program; a value above 32 is success.
  virtual std::intptr_t ShellExecuteW(HWND owner, const std::u16string& verb, const std::u16string& file,
                                      const std::u16string& parameters, const std::u16string& directory,
                                      int show) = 0;
  virtual HRESULT SHGetKnownFolderPath(KnownFolder folder, std::u16string* path) = 0;
};

Shell& shell();

}  // namespace ruva::win32
