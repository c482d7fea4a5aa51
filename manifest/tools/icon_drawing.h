// Draws the application icon: a square with corners cut in quarter circles,
// a vertical olive gold to dark olive brown gradient, and a construction
// crane (cream jib, mast and base plate, a light-gold hoist line and a
// magenta load block). Used only at build time, by draw_icons.
#pragma once

#include <cstdint>
#include <vector>

namespace manifest::icon {

// Straight-alpha RGBA pixels, rows top to bottom, size * size * 4 bytes.
// The size must be a positive multiple of 32: the drawing is laid out on a
// 32 x 32 grid and every size scales it by a whole factor, so each size is
// crisp.
std::vector<uint8_t> draw(uint32_t size);

}  // namespace manifest::icon
