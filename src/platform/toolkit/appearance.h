// The theme the user chose from the palette, kept per machine in the program's settings folder as
// one line, "theme=light", "theme=dark" or "theme=desktop".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/result.h"
#include "platform/dispatch/action.h"
#include "platform/toolkit/theme.h"

namespace dbc::platform::toolkit {

// <settings folder>/appearance; none when no home folder can be found.
std::optional<std::string> appearance_file();
// The saved choice; none when the file is missing or says nothing we know.
std::optional<ThemeChoice> read_theme_choice(const std::string& path);
// Replaces the file whole (a new file renamed over it), making its folder when needed.
Status write_theme_choice(const std::string& path, ThemeChoice choice);

// The palette's actions that choose the theme; their payloads name the choice.
inline constexpr std::string_view kAppearanceKind = "runtime.appearance";
dispatch::Resource appearance_resource();

}  // namespace dbc::platform::toolkit
