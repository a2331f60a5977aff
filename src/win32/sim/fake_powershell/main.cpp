// SimWin's stand-in for Windows PowerShell started with "-Command -": it reads scripts from its
// standard input and prints their output with CR LF line ends, as PowerShell does. It knows the
// few statements the program sends: `Write-Output '<text>'` prints the text, the
// Explorer-selection script prints the selected paths of the control file, anything else prints
// nothing. A request ends with the end-marker statement; the control file decides how it is
// answered (see powershell_fixture.hpp).
//
// Like Windows PowerShell 5.1 writing to a pipe, it prints in the console's output code page: the
// OEM code page (437 here), with '?' for what that page lacks, until a script sets
// `[Console]::OutputEncoding` to a UTF-8 encoding; that holds for the rest of the session.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "win32/sim/fake_powershell/standard_streams.hpp"
#include "win32/sim/powershell_fixture.hpp"

namespace {

using ruva::win32::sim::PowerShellFixture;
using ruva::win32::sim::PowerShellMode;

constexpr std::string_view kMarkerStatement = "Write-Output '<<<PM_END>>>'";
constexpr std::string_view kMarker = "<<<PM_END>>>";

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) std::_Exit(0);  // the program is gone
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void print_line(std::string& out, std::string_view line) {
  out += line;
  out += "\r\n";
}

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// Code page 437's characters 0x80 to 0xFF.
constexpr std::u16string_view kOemUpperHalf =
    u"ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    u"└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
static_assert(kOemUpperHalf.size() == 128);

// UTF-8 text in the OEM code page; what the page lacks (and any byte that is not UTF-8) is '?'.
std::string to_oem(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > utf8.size()) {
      out += '?';
      ++i;
      continue;
    }
    if (length == 1) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    char32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    auto at = code > 0xFFFF ? std::u16string_view::npos : kOemUpperHalf.find(static_cast<char16_t>(code));
    out += at == std::u16string_view::npos ? '?' : static_cast<char>(0x80 + at);
    i += length;
  }
  return out;
}

// Whether the script switches the console's output to UTF-8 (the statement the program sends,
// and the other spellings of a UTF8Encoding).
bool sets_utf8_output(std::string_view script) {
  while (!script.empty()) {
    auto end = script.find('\n');
    auto line = script.substr(0, end);
    script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.starts_with("[Console]::OutputEncoding") && line.find("UTF8Encoding") != std::string_view::npos)
      return true;
  }
  return false;
}

// What the script prints.
std::string output_of(std::string_view script, const PowerShellFixture& fixture) {
  std::string out;
  if (script.find("SelectedItems()") != std::string_view::npos) {
    for (const auto& path : fixture.selection) print_line(out, path);
    return out;
  }
  constexpr std::string_view kWrite = "Write-Output '";
  while (!script.empty()) {
    auto end = script.find('\n');
    auto line = without_line_end(script.substr(0, end));
    script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
    if (line.starts_with(kWrite) && line.size() > kWrite.size() && line.back() == '\'')
      print_line(out, line.substr(kWrite.size(), line.size() - kWrite.size() - 1));
  }
  return out;
}

// The console's output encoding: the session's, from its start to its end.
bool utf8_output = false;

void answer(std::string_view script, const std::filesystem::path& folder) {
  PowerShellFixture fixture = folder.empty() ? PowerShellFixture{} : ruva::win32::sim::read_powershell_fixture(folder);
  std::string out;
  switch (fixture.mode) {
    case PowerShellMode::Hang: return;
    case PowerShellMode::Delay: std::this_thread::sleep_for(std::chrono::milliseconds(fixture.delay_ms)); break;
    case PowerShellMode::InvalidUtf8: out += "\xff\xfe not text \xc3\r\n"; break;
    case PowerShellMode::MarkerVariants:
      print_line(out, std::string("  ") + std::string(kMarker));
      print_line(out, std::string(kMarker) + " and more");
      print_line(out, std::string("x") + std::string(kMarker));
      break;
    case PowerShellMode::ManyLines:
      for (std::size_t i = 1; i <= fixture.lines; ++i) print_line(out, "line " + std::to_string(i));
      break;
    case PowerShellMode::StderrChatter: write_all(2, "WARNING: something PowerShell says on the side\r\n"); break;
    default: break;
  }
  if (sets_utf8_output(script)) utf8_output = true;
  out += utf8_output ? output_of(script, fixture) : to_oem(output_of(script, fixture));
  if (fixture.mode == PowerShellMode::ExitBeforeMarker) {
    write_all(1, out);
    std::_Exit(0);
  }
  if (fixture.mode == PowerShellMode::MarkerVariants)
    print_line(out, std::string(kMarker) + "   ");
  else
    print_line(out, kMarker);
  write_all(1, out);
  if (fixture.mode == PowerShellMode::ExitAfterAnswer) std::_Exit(0);
}

bool reads_commands_from_input(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "-Command" && std::string_view(argv[i + 1]) == "-") return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  ruva::win32::sim::prepare_standard_streams();
  // Without "-Command -" PowerShell would not read scripts from its input.
  if (!reads_commands_from_input(argc, argv)) return 1;
  const char* folder_text = std::getenv(ruva::win32::sim::kPowerShellFixtureDirVariable);
  std::filesystem::path folder = folder_text ? folder_text : "";

  std::string script;
  std::string pending;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n <= 0) return 0;  // the program closed our input: PowerShell ends
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (auto lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n', start)) {
      std::string_view line(pending.data() + start, lf + 1 - start);
      start = lf + 1;
      if (without_line_end(line) == kMarkerStatement) {
        if (!script.empty() && script.back() == '\n') script.pop_back();
        if (!folder.empty()) ruva::win32::sim::append_powershell_request(folder, script);
        answer(script, folder);
        script.clear();
      } else {
        script += line;
      }
    }
    pending.erase(0, start);
  }
}
