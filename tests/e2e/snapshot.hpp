#pragma once
// What a real window shows, saved as a PNG test artifact for a person to look at, and scripts run
// in its page.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "fw/core/app.hpp"
#include "fw/gtk/gtk_backend.hpp"

namespace testing_support {

inline void save_snapshot(ruva::fw::App& app, ruva::fw::gtk::GtkBackend& backend, const std::string& label,
                          const std::filesystem::path& file) {
  using namespace std::chrono_literals;
  auto done = std::make_shared<std::promise<ruva::util::Result<std::vector<std::uint8_t>>>>();
  auto png = done->get_future();
  app.run_on_main_thread([done, &backend, label] {
    backend.snapshot_png(label, [done](auto r) { done->set_value(std::move(r)); });
  });
  ASSERT_EQ(png.wait_for(30s), std::future_status::ready);
  auto bytes = png.get();
  ASSERT_TRUE(bytes) << bytes.error();
  ASSERT_GT(bytes->size(), 1000u);
  EXPECT_EQ(std::string(bytes->begin() + 1, bytes->begin() + 4), "PNG");
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
}

// Runs an async function body in the page of `label`; its value comes back as JSON text.
inline ruva::util::Result<std::string> run_page_script(ruva::fw::App& app, ruva::fw::gtk::GtkBackend& backend,
                                                       const std::string& label, const std::string& body) {
  using namespace std::chrono_literals;
  auto done = std::make_shared<std::promise<ruva::util::Result<std::string>>>();
  auto result = done->get_future();
  app.run_on_main_thread([done, &backend, label, body] {
    backend.run_script(label, body, [done](ruva::util::Result<std::string> r) { done->set_value(std::move(r)); });
  });
  if (result.wait_for(30s) != std::future_status::ready) return ruva::util::fail("no answer from the page");
  return result.get();
}

}  // namespace testing_support
