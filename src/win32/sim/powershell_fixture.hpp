#pragma once
// What SimWin's stand-in for PowerShell does, kept in a control file in a folder of its own:
// SimWin writes the file, the child reads it before each request, so a scenario can change the
// behaviour between two requests. The child also appends every script it received to a log in
// the same folder. No dependencies: the child program links this file alone.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ruva::win32::sim {

enum class PowerShellMode {
  Answer,            // answers each request, then the end marker
  Delay,             // the same after `delay_ms` of real time
  Hang,              // reads requests and never answers
  ExitBeforeMarker,  // prints the answer, then ends before the end marker
  ExitAfterAnswer,   // answers the request in full, then ends
  InvalidUtf8,       // a line of bytes that are not UTF-8 before the answer
  MarkerVariants,    // lines that only look like the end marker before the answer; a marker with trailing spaces
  ManyLines,         // `lines` numbered lines before the answer
  StderrChatter,     // writes to standard error besides the answer
};

struct PowerShellFixture {
  PowerShellMode mode = PowerShellMode::Answer;
  unsigned delay_ms = 0;
  std::size_t lines = 0;
  // The paths the Explorer-selection script prints (UTF-8), one line each: SimWin writes those
  // of the foreground Explorer window's views before each request reaches the child.
  std::vector<std::string> selection;
};

// The environment variable that names the folder of the control file and the request log.
inline constexpr const char* kPowerShellFixtureDirVariable = "RUVA_SIM_POWERSHELL_DIR";
inline constexpr const char* kPowerShellControlFile = "control";
inline constexpr const char* kPowerShellRequestLog = "requests";

std::string serialize_powershell_fixture(const PowerShellFixture& fixture);
// A missing or unreadable file reads as the default fixture.
PowerShellFixture read_powershell_fixture(const std::filesystem::path& folder);
// Replaces the control file at once (written aside, then renamed), so a child never reads half of it.
bool write_powershell_fixture(const std::filesystem::path& folder, const PowerShellFixture& fixture);

// The request log: each script as its byte length in decimal, a LF, then its bytes.
void append_powershell_request(const std::filesystem::path& folder, std::string_view script);
std::vector<std::string> read_powershell_requests(const std::filesystem::path& folder);

}  // namespace ruva::win32::sim
