// Where display tests save pictures for a person to look at: screenshots/ beside the test
// program in the build folder, wherever the test was started from.
#pragma once

#include <filesystem>

namespace velm::testing {

inline std::filesystem::path screenshotFolder() {
  const std::filesystem::path folder =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "screenshots";
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace velm::testing
