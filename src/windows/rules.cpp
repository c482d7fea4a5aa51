/*
 * Turns what a page sends about windows into values held to fixed bounds: operation names are
 * matched against a table, sizes are clamped, and labels are filtered byte by byte. The two size
 * functions share one helper and differ only in their lower bounds. Nothing here keeps state
 * between calls, so they may run in any order.
 */
#include "windows/rules.h"

#include <algorithm>
#include <array>
#include <utility>

namespace shell {

namespace {

// The count must match the entries: a spare slot would hold an empty name with WindowOp::Size, and
// the empty text would then match it.
constexpr std::array<std::pair<std::string_view, WindowOp>, 7> OPS = {{
    {"size", WindowOp::Size},
    {"close", WindowOp::Close},
    {"front", WindowOp::Front},
    {"framed", WindowOp::Framed},
    {"frameless", WindowOp::Frameless},
    {"maximize", WindowOp::Maximize},
    {"fullscreen", WindowOp::Fullscreen},
}};

constexpr double DEFAULT_WIDTH = 1280;
constexpr double DEFAULT_HEIGHT = 800;
constexpr double MAX_WIDTH = 7680;
constexpr double MAX_HEIGHT = 4320;
constexpr std::size_t MAX_LABEL = 48;
// Returned unfiltered as the fallback, so it must itself hold only allowed characters and at most
// MAX_LABEL of them.
constexpr std::string_view DEFAULT_LABEL = "kelmo-game";

// Each side is defaulted and clamped separately, so proportions may change: control_size(100,
// 5000) gives 320 by 4320.
WindowSize held_size(std::optional<double> width, std::optional<double> height, double min_width,
                     double min_height)
{
    return {std::clamp(width.value_or(DEFAULT_WIDTH), min_width, MAX_WIDTH),
            std::clamp(height.value_or(DEFAULT_HEIGHT), min_height, MAX_HEIGHT)};
}

bool allowed_in_label(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::optional<WindowOp> window_op_named(std::string_view name)
{
    for (const auto& [text, op] : OPS) {
        if (text == name) {
            return op;
        }
    }
    return std::nullopt;
}

WindowSize control_size(std::optional<double> width, std::optional<double> height)
{
    return held_size(width, height, 320, 240);
}

WindowSize new_window_size(std::optional<double> width, std::optional<double> height)
{
    return held_size(width, height, 480, 360);
}

std::string window_label(const std::optional<std::string>& label)
{
    // Every byte of a multi-byte UTF-8 character is outside ASCII, so
    // dropping bytes drops exactly the characters that are not allowed.
    std::string kept;
    for (char c : label.value_or(std::string(DEFAULT_LABEL))) {
        // Counts kept characters, not bytes read, so dropped ones use up none of the limit.
        if (kept.size() == MAX_LABEL) {
            break;
        }
        if (allowed_in_label(c)) {
            kept.push_back(c);
        }
    }
    return kept.empty() ? std::string(DEFAULT_LABEL) : kept;
}

std::string default_window_title(const std::optional<std::string>& title)
{
    return title.value_or("کلمو");
}

}  // namespace shell
