/*
 * Resizes an image with a triangle filter, keeping its colour type and sample depth. The entry
 * point picks the sample type, then the channel count, and so reaches one typed routine that does
 * the work. That routine computes the weights for both axes up front, filters source rows across
 * into floats and blends those rows down into each output row. Values are rounded only when the
 * output is stored, so the two passes do not add up rounding errors.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

#include "capture/image/image.hpp"

namespace ruva::capture::image {

namespace {

// For each output position along one axis: the first source index and the normalised weights
// of the source samples it takes.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::uint32_t> offset;  // into weights
  std::vector<float> weights;
};

// From 4 samples to 2, ratio and scale are 2. Output 0 has its centre at 1.0 and takes samples 0
// to 2 with weights 0.75, 0.75 and 0.25, which divided by their sum of 1.75 become 3/7, 3/7 and
// 1/7. When enlarging, scale stays 1 and the filter blends neighbouring samples.
Taps triangle_taps(std::uint32_t source, std::uint32_t target) {
  Taps taps;
  taps.first.resize(target);
  taps.count.resize(target);
  taps.offset.resize(target);
  const double ratio = static_cast<double>(source) / target;
  // Shrinking widens the filter so that every source sample contributes.
  const double scale = std::max(ratio, 1.0);
  const double support = scale;
  std::vector<double> row;
  for (std::uint32_t i = 0; i < target; ++i) {
    // Samples sit at the middle of their pixels, hence the halves here and in the weight; without
    // them the result would shift against the source.
    const double center = (i + 0.5) * ratio;
    const auto left = static_cast<std::int64_t>(std::max(0.0, std::floor(center - support)));
    const auto right =
        static_cast<std::int64_t>(std::min(static_cast<double>(source), std::ceil(center + support)));
    row.clear();
    double sum = 0;
    for (std::int64_t k = left; k < right; ++k) {
      const double weight = std::max(0.0, 1.0 - std::abs((k + 0.5 - center) / scale));
      row.push_back(weight);
      sum += weight;
    }
    taps.first[i] = static_cast<std::uint32_t>(left);
    taps.offset[i] = static_cast<std::uint32_t>(taps.weights.size());
    if (sum <= 0) {  // cannot happen for a triangle, but never divide by zero
      taps.first[i] = static_cast<std::uint32_t>(std::min<double>(source - 1, std::floor(center)));
      taps.count[i] = 1;
      taps.weights.push_back(1.0f);
      continue;
    }
    taps.count[i] = static_cast<std::uint32_t>(row.size());
    // At the borders part of the triangle falls outside the source. Dividing by the sum of what is
    // left keeps the total at 1, so the edges do not darken.
    for (double weight : row) taps.weights.push_back(static_cast<float>(weight / sum));
  }
  return taps;
}

// Copied with memcpy because a byte pointer need not be aligned for Sample.
template <class Sample>
float load(const std::uint8_t* at) {
  Sample value;
  std::memcpy(&value, at, sizeof value);
  return static_cast<float>(value);
}

// Floats are stored as they are. For 8 bits, 254.6 becomes 255.1 and is cut to 255, while 300 is
// clamped to 255 first and stays 255.
template <class Sample>
void store(float value, std::uint8_t* at) {
  Sample out;
  if constexpr (std::is_floating_point_v<Sample>) {
    out = value;
  } else {
    constexpr float kMax = static_cast<float>(std::numeric_limits<Sample>::max());
    // Clamped first, so adding a half and truncating rounds to nearest.
    out = static_cast<Sample>(std::clamp(value, 0.0f, kMax) + 0.5f);
  }
  std::memcpy(at, &out, sizeof out);
}

template <class Sample, std::uint32_t Channels>
void filter_row(const std::uint8_t* source, const Taps& columns, std::uint32_t width, float* out) {
  constexpr std::size_t kSample = sizeof(Sample);
  for (std::uint32_t x = 0; x < width; ++x) {
    float sum[Channels] = {};
    const float* weights = columns.weights.data() + columns.offset[x];
    const std::uint8_t* at = source + std::size_t{columns.first[x]} * Channels * kSample;
    for (std::uint32_t k = 0; k < columns.count[x]; ++k, at += Channels * kSample)
      for (std::uint32_t c = 0; c < Channels; ++c) sum[c] += weights[k] * load<Sample>(at + c * kSample);
    for (std::uint32_t c = 0; c < Channels; ++c) out[std::size_t{x} * Channels + c] = sum[c];
  }
}

// Across the rows first, then down the columns. The rows filtered across are kept in a small
// ring, as many as one output row takes, since the output rows walk the source rows in order.
template <class Sample, std::uint32_t Channels>
Image resize_typed(const Image& image, Size size) {
  const Taps columns = triangle_taps(image.width, size.width);
  const Taps rows = triangle_taps(image.height, size.height);
  constexpr std::size_t kSample = sizeof(Sample);

  const std::size_t mid_stride = std::size_t{size.width} * Channels;
  // The source rows of one output row are consecutive and at most ring_rows in number, so row %
  // ring_rows gives each its own slot.
  const std::uint32_t ring_rows = *std::max_element(rows.count.begin(), rows.count.end());
  std::vector<float> ring(mid_stride * ring_rows);
  // -1 matches no source row, so each slot is filled before its first use.
  std::vector<std::int64_t> held(ring_rows, -1);  // the source row in each slot

  Image result{size.width, size.height, image.color, image.depth,
               PixelBuffer::allocate(std::size_t{size.width} * size.height * Channels * kSample)};
  if (result.pixels.empty()) throw std::bad_alloc();
  std::vector<float> sum(mid_stride);
  for (std::uint32_t y = 0; y < size.height; ++y) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    const float* weights = rows.weights.data() + rows.offset[y];
    for (std::uint32_t k = 0; k < rows.count[y]; ++k) {
      const std::uint32_t row = rows.first[y] + k;
      const std::uint32_t slot = row % ring_rows;
      float* in = ring.data() + std::size_t{slot} * mid_stride;
      // From 4 rows to 2 the ring has 3 slots: output row 0 fills them with rows 0, 1 and 2;
      // output row 1 finds 1 and 2 still there and filters only row 3, into the slot of row 0.
      if (held[slot] != row) {
        filter_row<Sample, Channels>(image.pixels.data() + std::size_t{row} * image.stride(), columns,
                                     size.width, in);
        held[slot] = row;
      }
      const float weight = weights[k];
      for (std::size_t i = 0; i < mid_stride; ++i) sum[i] += weight * in[i];
    }
    std::uint8_t* out = result.pixels.data() + std::size_t{y} * result.stride();
    for (std::size_t i = 0; i < mid_stride; ++i) store<Sample>(sum[i], out + i * kSample);
  }
  return result;
}

template <class Sample>
Image resize_channels(const Image& image, Size size) {
  switch (channel_count(image.color)) {
    case 1:
      return resize_typed<Sample, 1>(image, size);
    case 2:
      return resize_typed<Sample, 2>(image, size);
    case 3:
      return resize_typed<Sample, 3>(image, size);
    default:
      return resize_typed<Sample, 4>(image, size);
  }
}

}  // namespace

// Gives back a plain copy when the size is unchanged or a target side is zero, so the weight
// tables are never built for an empty target. Throws std::bad_alloc when the output pixels cannot
// be allocated.
Image resize_triangle(const Image& image, Size size) {
  if (size == image.size() || size.width == 0 || size.height == 0) {
    Image copy{image.width, image.height, image.color, image.depth, PixelBuffer::allocate(image.pixels.size())};
    // An empty copy of an empty image is no failure; only a missing block for existing pixels is.
    if (copy.pixels.empty() && !image.pixels.empty()) throw std::bad_alloc();
    if (!image.pixels.empty()) std::memcpy(copy.pixels.data(), image.pixels.data(), image.pixels.size());
    return copy;
  }
  switch (image.depth) {
    case SampleDepth::U8:
      return resize_channels<std::uint8_t>(image, size);
    case SampleDepth::U16:
      return resize_channels<std::uint16_t>(image, size);
    case SampleDepth::F32:
      return resize_channels<float>(image, size);
  }
  return resize_channels<float>(image, size);
}

}  // namespace ruva::capture::image
