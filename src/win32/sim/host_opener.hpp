#pragma once
// The host desktop's opener, where the simulated shell hands the links and folders it opens.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace ruva::win32::sim::host {

// Runs `opener` with `target` as its one argument (a direct exec, never shell text) and answers as
// ShellExecuteW would: success (above 32) when the opener ends with status 0, or is still running
// after `answer_within` (it then waits on the program it started); kSE_ERR_FNF when it says the
// target does not exist (status 2); kSE_ERR_NOASSOC when it cannot be started or finds no program
// for the target (any other status). An opener still running is waited for on a thread of its own.
std::intptr_t open_with_host_opener(const std::filesystem::path& opener, const std::string& target,
                                    std::chrono::milliseconds answer_within);

}  // namespace ruva::win32::sim::host
