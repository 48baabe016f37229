/*
 * Saves and loads the user's theme choice as a single "theme=<name>" line, and builds the palette
 * resource whose actions pick a choice. appearance_file gives the path, or none when
 * store::config_folder finds no folder; read_theme_choice takes the text after the prefix on the
 * first line to parse_theme_choice. write_theme_choice writes a sibling ".new" file and renames it
 * over the real one, so a reader sees either the old line or the new one, never half of a write.
 */
#include "platform/toolkit/appearance.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/store/workspace.h"

namespace dbc::platform::toolkit {

namespace {

constexpr std::string_view kPrefix = "theme=";

}  // namespace

std::optional<std::string> appearance_file() {
  std::optional<std::string> folder = store::config_folder();
  if (!folder)
    return std::nullopt;
  return *folder + "/appearance";
}

// A missing or unreadable file fails getline and gives none, as does a first line with another
// prefix; any lines after the first are ignored.
std::optional<ThemeChoice> read_theme_choice(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line) || !line.starts_with(kPrefix))
    return std::nullopt;
  return parse_theme_choice(std::string_view(line).substr(kPrefix.size()));
}

Status write_theme_choice(const std::string& path, ThemeChoice choice) {
  const std::filesystem::path file(path);
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error)
    return Error{"Could not save the theme: " + error.message()};
  const std::filesystem::path staged = file.string() + ".new";
  {
    // Truncating matters when a ".new" file is left over from a write that failed before its
    // rename.
    std::ofstream out(staged, std::ios::trunc);
    out << kPrefix << theme_choice_name(choice) << '\n';
    out.close();
    // Checked after close, so a failure while flushing the buffered line is caught too, not only a
    // failure to open.
    if (!out)
      return Error{"Could not save the theme: " + std::string(std::strerror(errno))};
  }
  // Renaming within one folder replaces the existing file in one step; on failure the staged file
  // stays behind and the old choice is kept.
  std::filesystem::rename(staged, file, error);
  if (error)
    return Error{"Could not save the theme: " + error.message()};
  return {};
}

dispatch::Resource appearance_resource() {
  // Each choice adds one action with the identifier "theme-<name>", whose fixed payload is
  // kAppearanceKind followed by the same choice name that read_theme_choice parses.
  dispatch::Resource resource{"runtime.appearance", "appearance", "Appearance", {}};
  for (const auto& [choice, label] : {std::pair{ThemeChoice::Light, "Use the light theme"},
                                      {ThemeChoice::Dark, "Use the dark theme"},
                                      {ThemeChoice::FollowDesktop, "Follow the desktop's theme"}}) {
    const std::string name(theme_choice_name(choice));
    resource.actions.push_back(dispatch::ActionSpec::fixed("theme-" + name, label,
                                                           {std::string(kAppearanceKind), name})
                                   .effect(dispatch::EffectSetting::Reveal));
  }
  return resource;
}

}  // namespace dbc::platform::toolkit
