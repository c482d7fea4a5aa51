#include "icon_drawing.h"

#include <cstdlib>

namespace manifest::icon {

namespace {

struct Rgb {
    int r, g, b;
};

constexpr Rgb TOP{176, 158, 74};     // muted olive gold
constexpr Rgb BOTTOM{72, 60, 28};    // dark olive brown
constexpr Rgb CREAM{244, 236, 206};  // jib, mast, base plate
constexpr Rgb GOLD{236, 204, 104};   // hoist line
constexpr Rgb MAGENTA{214, 32, 168}; // load block

// A rectangle on the 32 x 32 grid: columns [x0, x1), rows [y0, y1).
struct Rect {
    uint32_t x0, y0, x1, y1;
    Rgb colour;
};

constexpr Rect CRANE[] = {
    {4, 7, 28, 9, CREAM},     // jib, a quarter of the way down
    {10, 9, 12, 25, CREAM},   // mast, left of the centre
    {7, 25, 15, 27, CREAM},   // base plate
    {26, 9, 27, 15, GOLD},    // hoist line from the jib's right end
    {25, 15, 28, 18, MAGENTA}, // load block, 3 x 3 at mid-height
};

// Corner radius on the 32 x 32 grid, and the supersampling of the corner
// edge. With these, each 32 x 32 corner has 6 fully transparent and 12
// partly transparent pixels.
constexpr uint32_t RADIUS = 7;
constexpr uint32_t SAMPLES = 8;

// Coverage of the pixel by the rounded square, in SAMPLES * SAMPLES steps,
// computed in integers (sample positions in units of 1 / (2 * SAMPLES)
// pixel) so that every build draws the same bytes.
uint32_t coverage(uint32_t x, uint32_t y, uint32_t size, uint32_t radius)
{
    // Fold the four corners onto the top-left one.
    if (x >= size / 2) {
        x = size - 1 - x;
    }
    if (y >= size / 2) {
        y = size - 1 - y;
    }
    constexpr uint32_t full = SAMPLES * SAMPLES;
    if (x >= radius || y >= radius) {
        return full;
    }
    const int64_t r = 2 * int64_t{SAMPLES} * radius;
    uint32_t inside = 0;
    for (uint32_t sy = 0; sy < SAMPLES; ++sy) {
        for (uint32_t sx = 0; sx < SAMPLES; ++sx) {
            const int64_t px = 2 * int64_t{SAMPLES} * x + 2 * sx + 1 - r;
            const int64_t py = 2 * int64_t{SAMPLES} * y + 2 * sy + 1 - r;
            if (px >= 0 || py >= 0 || px * px + py * py <= r * r) {
                ++inside;
            }
        }
    }
    return inside;
}

int mix(int top, int bottom, uint32_t row, uint32_t size)
{
    // Interpolate at the row's centre, rounded to the nearest value.
    const int64_t num = int64_t{top} * (2 * size - 2 * row - 1) + int64_t{bottom} * (2 * row + 1);
    const int64_t den = 2 * int64_t{size};
    return static_cast<int>((num + den / 2) / den);
}

}  // namespace

std::vector<uint8_t> draw(uint32_t size)
{
    if (size == 0 || size % 32 != 0) {
        std::abort();
    }
    const uint32_t scale = size / 32;
    const uint32_t radius = RADIUS * scale;
    std::vector<uint8_t> pixels(std::size_t{size} * size * 4);
    for (uint32_t y = 0; y < size; ++y) {
        Rgb background{mix(TOP.r, BOTTOM.r, y, size), mix(TOP.g, BOTTOM.g, y, size), mix(TOP.b, BOTTOM.b, y, size)};
        for (uint32_t x = 0; x < size; ++x) {
            Rgb colour = background;
            for (const Rect& rect : CRANE) {
                if (x >= rect.x0 * scale && x < rect.x1 * scale && y >= rect.y0 * scale && y < rect.y1 * scale) {
                    colour = rect.colour;
                }
            }
            const uint32_t covered = coverage(x, y, size, radius);
            constexpr uint32_t full = SAMPLES * SAMPLES;
            uint8_t* p = &pixels[(std::size_t{y} * size + x) * 4];
            p[0] = static_cast<uint8_t>(colour.r);
            p[1] = static_cast<uint8_t>(colour.g);
            p[2] = static_cast<uint8_t>(colour.b);
            p[3] = static_cast<uint8_t>((covered * 255 + full / 2) / full);
        }
    }
    return pixels;
}

}  // namespace manifest::icon
