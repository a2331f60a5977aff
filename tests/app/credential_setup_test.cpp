#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "app/generated_context.hpp"
#include "app/run.hpp"
#include "fw/fake_app.hpp"
#include "system/temp_folder.hpp"
#include "support/program_desktop.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;

namespace {

// In a child process: the fallback path and the logger are set once per process.
TEST(CredentialSetup, TheSetupHookEmptiesTheFallbackFileIntoTheVault) {
  auto root = std::filesystem::temp_directory_path() / ("ruva-creds-setup-" + std::to_string(::getpid()));
  EXPECT_EXIT(
      {
        win32::sim::SimWin os;
        testing_support::prepare_program_desktop(os, root);
        win32::ScopedApi use(os);
        auto context = app::generated_context();
        auto file = root / "roaming" / context.identifier / "credentials.fallback.json";
        testing_support::write_text(file, R"({"api-key":"sk-s3cr3t-service"})");
        std::string failures;
        {
          testing_support::RunningApp running([](fw::Builder& b) { app::assemble(b); }, {}, context);
          if (std::filesystem::exists(file)) failures += "the emptied file is deleted\n";
          auto key = running.call("main", "get_api_key", "{}");
          if (!std::get_if<std::string>(&key) || std::get<std::string>(key) != "\"sk-s3cr3t-service\"")
            failures += "the key moved into the vault\n";
          std::u16string service(context.identifier.begin(), context.identifier.end());
          auto stored = os.credential(u"api-key." + service);
          if (!stored || stored->UserName != u"api-key") failures += "the vault holds the key under its user\n";
          // Ends while the program still runs, as the real one does: its detached threads never
          // see the app taken down.
          std::error_code ignored;  // the program still holds its database open, which Windows keeps
          std::filesystem::remove_all(root, ignored);
          std::fputs(failures.c_str(), stderr);
          std::_Exit(failures.empty() ? 0 : 1);
        }
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
