/*
 * Carries a fixture and a request log between two programs through files in one folder. The
 * control file holds one "key value" pair per line and is replaced whole, while the log only grows
 * by length-prefixed records. Each writer here has a matching reader, so their formats must change
 * together.
 */
#include "win32/sim/powershell_fixture.hpp"

#include <array>
#include <fstream>
#include <sstream>
#include <utility>

namespace ruva::win32::sim {

namespace {

// Used for both writing and reading, so a mode's name is the same in each direction.
constexpr std::array<std::pair<PowerShellMode, std::string_view>, 9> kModeNames{{
    {PowerShellMode::Answer, "answer"},
    {PowerShellMode::Delay, "delay"},
    {PowerShellMode::Hang, "hang"},
    {PowerShellMode::ExitBeforeMarker, "exit_before_marker"},
    {PowerShellMode::ExitAfterAnswer, "exit_after_answer"},
    {PowerShellMode::InvalidUtf8, "invalid_utf8"},
    {PowerShellMode::MarkerVariants, "marker_variants"},
    {PowerShellMode::ManyLines, "many_lines"},
    {PowerShellMode::StderrChatter, "stderr_chatter"},
}};

}  // namespace

std::string serialize_powershell_fixture(const PowerShellFixture& fixture) {
  std::string out = "mode ";
  for (const auto& [mode, name] : kModeNames)
    if (mode == fixture.mode) out += name;
  out += "\ndelay_ms " + std::to_string(fixture.delay_ms) + "\nlines " + std::to_string(fixture.lines) + "\n";
  for (const auto& path : fixture.selection) out += "selected " + path + "\n";
  return out;
}

PowerShellFixture read_powershell_fixture(const std::filesystem::path& folder) {
  PowerShellFixture fixture;
  std::ifstream in(folder / kPowerShellControlFile, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first space only, so paths containing spaces stay whole. Lines without a space
    // are skipped.
    auto space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string key = line.substr(0, space);
    std::string value = line.substr(space + 1);
    if (key == "mode") {
      // An unknown name leaves the mode at its default.
      for (const auto& [mode, name] : kModeNames)
        if (name == value) fixture.mode = mode;
    } else if (key == "delay_ms") {
      fixture.delay_ms = static_cast<unsigned>(std::stoul(value));
    } else if (key == "lines") {
      fixture.lines = std::stoul(value);
    } else if (key == "selected") {
      fixture.selection.push_back(value);
    }
  }
  return fixture;
}

bool write_powershell_fixture(const std::filesystem::path& folder, const PowerShellFixture& fixture) {
  auto aside = folder / (std::string(kPowerShellControlFile) + ".new");
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    out << serialize_powershell_fixture(fixture);
    // A failed write returns before the rename, so the previous control file stays in place. The
    // block closes the stream first, as Windows may refuse to rename an open file.
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(aside, folder / kPowerShellControlFile, ec);
  return !ec;
}

void append_powershell_request(const std::filesystem::path& folder, std::string_view script) {
  std::ofstream out(folder / kPowerShellRequestLog, std::ios::binary | std::ios::app);
  // The length lets a script contain line feeds without escaping. Binary mode keeps the byte count
  // true on Windows.
  out << script.size() << '\n' << script;
}

std::vector<std::string> read_powershell_requests(const std::filesystem::path& folder) {
  std::vector<std::string> requests;
  std::ifstream in(folder / kPowerShellRequestLog, std::ios::binary);
  std::string header;
  while (std::getline(in, header)) {
    std::string script(std::stoul(header), '\0');
    // A record cut short ends the reading; the complete ones before it are still returned.
    if (!in.read(script.data(), static_cast<std::streamsize>(script.size()))) break;
    requests.push_back(std::move(script));
  }
  return requests;
}

}  // namespace ruva::win32::sim
