// The program as ruva-di puts it together, on real windows, for the restart test. Every start
// appends "start <pid> <arguments>" to the file named by the first argument and every end of the
// event loop "exit <pid>". The first start opens a chat window whose page asks for
// "plugin:process|restart"; a later start ends on its own.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/generated_context.hpp"
#include "app/run.hpp"
#include "fw/gtk/embedded_pages.hpp"
#include "fw/gtk/gtk_backend.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;

namespace {
void append(const std::filesystem::path& file, const std::string& line) {
  std::ofstream(file, std::ios::app) << line << "\n";
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::filesystem::path marker = argv[1];
  bool first_start;
  {
    std::ifstream in(marker);
    first_start = !in.good() || in.peek() == std::ifstream::traits_type::eof();
  }
  std::string line = "start " + std::to_string(::getpid());
  for (int i = 1; i < argc; ++i) line += std::string("\t") + argv[i];
  append(marker, line);

  static win32::sim::SimWin desktop;
  desktop.add_standard_user_settings();
  auto data = marker.parent_path();
  desktop.set_known_folder(win32::KnownFolder::RoamingAppData, (data / "roaming").string());
  desktop.set_known_folder(win32::KnownFolder::LocalAppData, (data / "local").string());
  win32::install_api(&desktop);

  fw::gtk::GtkBackend* gtk = nullptr;
  auto backend = fw::gtk::GtkBackend::create(fw::gtk::GtkOptions{
      .assets = fw::gtk::embedded_page,
      .on_page_loaded =
          [&gtk](const std::string& label) {
            if (label != "chat-1") return;
            gtk->run_script(
                label, "window.__RUVA_FW__.post(JSON.stringify({id: 1, cmd: 'plugin:process|restart', args: {}}));",
                [](util::Result<std::string>) {});
          },
  });
  if (!backend) {
    std::fprintf(stderr, "%s\n", backend.error().c_str());
    return 1;
  }
  gtk = backend->get();
  fw::Builder builder(std::move(*backend));
  app::assemble(builder);
  auto app = builder.build(app::evaluate_generated_context(app::generated_context));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  app->release()->run([&](fw::App& a, const fw::RunEvent& e) {
    app::on_run_event(a, e);
    if (e.kind == fw::RunEventKind::Ready) {
      if (!first_start) return a.exit(0);
      fw::WindowConfig chat;
      chat.label = "chat-1";
      chat.url = "index.html";
      chat.visible = true;
      (void)a.create_window(chat);
    }
    if (e.kind == fw::RunEventKind::Exit) append(marker, "exit " + std::to_string(::getpid()));
  });
}
