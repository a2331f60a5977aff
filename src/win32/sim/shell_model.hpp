#pragma once
// The shell: what it was asked to open (and where opens are handed on), and the known folders.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "win32/shell.hpp"
#include "win32/sim/desktop_lock.hpp"

namespace ruva::win32::sim {

// One ShellExecuteW call as the shell received it.
struct ShellExecution {
  std::u16string verb;
  std::u16string file;
  std::u16string parameters;
};

class ShellModel {
 public:
  // Opens `file` on the host and answers as ShellExecuteW would: above 32 when a program took it,
  // else the shell's code (kSE_ERR_NOASSOC when nothing can open it).
  using OpenHandler = std::function<std::intptr_t(const std::u16string&)>;

  // Known folders start at the user's XDG folders.
  ShellModel();

  // Records the call and answers its result; `hand_on` receives the handler to call with `file`
  // once the desktop's lock is released (it may be slow: it reaches the host desktop), whose
  // answer is then the call's. Only plain
  // opens are handed on: a program started with parameters (an installer) is only recorded.
  // `missing` says that `file` is a path to nothing: the call then fails with SE_ERR_FNF.
  std::intptr_t ShellExecuteW(const DesktopLock&, const std::u16string& verb, const std::u16string& file,
                              const std::u16string& parameters, bool missing, OpenHandler& hand_on);
  HRESULT SHGetKnownFolderPath(const DesktopLock&, KnownFolder folder, std::u16string* path) const;

  // `path` is WTF-8: a lone surrogate of the name as its three bytes.
  void set_known_folder(const DesktopLock&, KnownFolder folder, const std::string& path);
  void set_open_handler(const DesktopLock&, OpenHandler handler);
  std::vector<std::u16string> opened(const DesktopLock&) const { return opened_; }
  std::vector<ShellExecution> executions(const DesktopLock&) const { return executions_; }

 private:
  std::vector<std::u16string> opened_;
  std::vector<ShellExecution> executions_;
  OpenHandler handler_;
  std::map<KnownFolder, std::u16string> known_folders_;
};

}  // namespace ruva::win32::sim
