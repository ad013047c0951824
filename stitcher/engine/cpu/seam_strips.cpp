#include "stitcher/engine/cpu/seam_strips.h"

#include <algorithm>
#include <cmath>
#include <cstring>

SeamStrips::SeamStrips(int viewWidth) : viewWidth_(std::max(viewWidth, 0)), viewHeight_(std::max(viewWidth, 0) / 2) {}

void SeamStrips::drawRow(const LensGrid& lens, const RasterPlane& luma, int row, int width, uint8_t* out) {
  width = std::min(width, viewWidth_);
  if (width <= 0) return;
  if (lens.empty() || !luma.isValid() || viewHeight_ <= 0) {
    std::memset(out, 0, static_cast<size_t>(width));
    return;
  }
  lens.columnsAt((row + 0.5) / viewHeight_, columns_);
  const int last = lens.width() - 2;
  const float gridScale = static_cast<float>(lens.width() - 1) / static_cast<float>(viewWidth_);
  const float sourceWidth = static_cast<float>(luma.width), sourceHeight = static_cast<float>(luma.height);
  const int maxX = luma.width - 1, maxY = luma.height - 1;
  const size_t step = static_cast<size_t>(luma.channels);
  for (int x = 0; x < width; ++x) {
    const float g = (static_cast<float>(x) + 0.5f) * gridScale;
    const int c = std::min(static_cast<int>(g), last);
    const float f = g - static_cast<float>(c);
    const GLTK::Vector2& a = columns_[static_cast<size_t>(c)];
    const GLTK::Vector2& b = columns_[static_cast<size_t>(c) + 1];
    const float sx = (a.x + (b.x - a.x) * f) * sourceWidth - 0.5f;
    const float sy = (a.y + (b.y - a.y) * f) * sourceHeight - 0.5f;
    if (!std::isfinite(sx) || !std::isfinite(sy)) {
      out[x] = 0;
      continue;
    }
    const float fx0 = std::floor(sx), fy0 = std::floor(sy);
    const float wx = sx - fx0, wy = sy - fy0;
    const int x0 = static_cast<int>(std::clamp(fx0, -1.0f, static_cast<float>(maxX)));
    const int y0 = static_cast<int>(std::clamp(fy0, -1.0f, static_cast<float>(maxY)));
    const int xa = std::max(x0, 0), xb = std::min(x0 + 1, maxX);
    const int ya = std::max(y0, 0), yb = std::min(y0 + 1, maxY);
    const uint8_t* top = luma.data + static_cast<size_t>(ya) * luma.stride;
    const uint8_t* bottom = luma.data + static_cast<size_t>(yb) * luma.stride;
    const float t = top[static_cast<size_t>(xa) * step] +
                    (top[static_cast<size_t>(xb) * step] - top[static_cast<size_t>(xa) * step]) * wx;
    const float u = bottom[static_cast<size_t>(xa) * step] +
                    (bottom[static_cast<size_t>(xb) * step] - bottom[static_cast<size_t>(xa) * step]) * wx;
    out[x] = static_cast<uint8_t>(std::clamp(t + (u - t) * wy + 0.5f, 0.0f, 255.0f));
  }
}

void SeamStrips::drawStrip(const LensGrid& lens, const RasterPlane& luma, int rows, int width, uint8_t* out,
                           int smallRows, int smallWidth, uint8_t* smallOut) {
  const int first = (viewHeight_ - rows) / 2;
  for (int r = 0; r < rows; ++r) drawRow(lens, luma, first + r, width, out + static_cast<size_t>(r) * width);

  const int smallHeight = viewWidth_ / 8;
  const int smallFirst = (smallHeight - smallRows) / 2;
  const int span = std::min(4 * smallWidth, viewWidth_);
  pair_.resize(2 * static_cast<size_t>(std::max(span, 0)));
  uint8_t* upper = pair_.data();
  uint8_t* lower = pair_.data() + span;
  for (int r = 0; r < smallRows; ++r) {
    const int row = 4 * (smallFirst + r);
    drawRow(lens, luma, row + 1, span, upper);
    drawRow(lens, luma, row + 2, span, lower);
    uint8_t* small = smallOut + static_cast<size_t>(r) * smallWidth;
    for (int i = 0; i < smallWidth; ++i) {
      const int x = 4 * i + 1;
      if (x + 1 >= span) {
        small[i] = 0;
        continue;
      }
      small[i] = static_cast<uint8_t>((upper[x] + upper[x + 1] + lower[x] + lower[x + 1] + 2) / 4);
    }
  }
}

void SeamStrips::draw(const LensGrid& lensA, const LensGrid& lensB, const RasterPlane& luma,
                      GapProcessorAsync::FrameInfo& job) {
  const int width = std::min(job.width, viewWidth_);
  const int smallWidth = std::min(job.smallWidth, viewWidth_ / 4);
  drawStrip(lensA, luma, job.templateHeight, width, job.templatePixels, job.smallTemplateHeight, smallWidth,
            job.smallTemplatePixels);
  drawStrip(lensB, luma, job.searchHeight, width, job.searchPixels, job.smallSearchHeight, smallWidth,
            job.smallSearchPixels);
}
