// Seeded byte flips and truncations of every fixture through the whole normalisation, and the
// hostile table once, in a build with AddressSanitizer and UndefinedBehaviorSanitizer: each input
// must end in a text or an image, and the sanitizers stop the run on any memory or UB fault.
#include <gtest/gtest.h>

#include <random>

#include "capture/image/normalize.hpp"
#include "capture/image_fixtures.hpp"

using namespace ruva;

namespace {

namespace fixtures = testing_support::images;

constexpr int kMutantsPerFixture = 2000;

void survive(const fixtures::Bytes& bytes) {
  auto result = capture::image::normalize_image_input(bytes, "m", bytes.size(), 256);
  if (result)
    ASSERT_FALSE(result->base64.empty());
  else
    ASSERT_FALSE(result.error().empty());
}

TEST(ImageMutation, HostileRowsEndInATextOrAnImage) {
  for (const auto& row : fixtures::hostile_cases()) {
    SCOPED_TRACE(row.name);
    survive(row.bytes);
  }
}

TEST(ImageMutation, FlippedAndTruncatedFixturesEndInATextOrAnImage) {
  std::mt19937 random(20261214);
  for (const auto& fixture : fixtures::decoded_formats()) {
    SCOPED_TRACE(fixture.name);
    for (int i = 0; i < kMutantsPerFixture; ++i) {
      fixtures::Bytes mutant = fixture.bytes;
      const int flips = 1 + static_cast<int>(random() % 4);
      for (int f = 0; f < flips; ++f) {
        const std::size_t at = random() % mutant.size();
        mutant[at] = static_cast<std::uint8_t>(random() % 3 == 0 ? mutant[at] ^ (1u << (random() % 8)) : random());
      }
      if (random() % 4 == 0) mutant.resize(random() % mutant.size());
      survive(mutant);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
