// The pure rules of the window commands: the operations a page may ask of
// its own window, the sizes it may ask for, and the label and title of a
// second window.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// What a page may do to its own window. "size" leaves full screen and
// unmaximises before it sets the size, so the size takes effect.
enum class WindowOp {
    Size,
    Close,
    Front,
    Framed,
    Frameless,
    Maximize,
    Fullscreen,
};

// The operation named exactly (byte for byte, case-sensitive) by `name`;
// nothing for any other text, the empty text included.
std::optional<WindowOp> window_op_named(std::string_view name);

// An inner size in logical pixels. Fractions are kept: the window system
// rounds when it carries the request out.
struct WindowSize {
    double width = 0;
    double height = 0;
};

// The size "size" sets: 1280 by 800 for what is not given, then held
// within 320 by 240 and 7680 by 4320.
WindowSize control_size(std::optional<double> width, std::optional<double> height);

// The inner size of a new second window: 1280 by 800 for what is not
// given, then held within 480 by 360 and 7680 by 4320.
WindowSize new_window_size(std::optional<double> width, std::optional<double> height);

// The label of a second window: the given label, or "kelmo-game" when there
// is none, reduced to ASCII letters, digits, "_" and "-" and cut after 48
// of them; "kelmo-game" when nothing is left.
//
// Example: window_label("game 1/é!") == "game1"
std::string window_label(const std::optional<std::string>& label);

// The title of a second window: the given title as it stands (an empty one
// stays empty), else the product name in Persian script.
std::string default_window_title(const std::optional<std::string>& title);

}  // namespace shell
