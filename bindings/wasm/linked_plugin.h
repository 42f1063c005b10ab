// The plug-in as a host calls it, linked into the web module: the working state and decimal symbol its
// exports keep, and one record for every request, given to each as a fresh zeroed one would be, as the
// tool's host gives it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "mesh/grid.h"
#include "platform/ini_reader.h"
#include "plugin/request.h"

namespace vortell {

class LinkedPlugin {
 public:
  // The decimal symbol of the computer whose host reads the files, which the page is told: the
  // module itself runs where no one's regional settings are.
  void ReadDecimalsWith(char16_t decimal_separator) { decimal_separator_ = decimal_separator; }

  // One request; no settings file passes the null path, so the plug-in's defaults apply.
  Grid Generate(const std::optional<std::filesystem::path>& settings);

 private:
  ModuleState state_{};
  char16_t decimal_separator_ = platform::ReadDecimalSeparator();
  // The record every request fills, zeroed once; each request leaves it zeroed again.
  std::unique_ptr<SurfaceGrid> record_ = std::make_unique<SurfaceGrid>();
};

}  // namespace vortell
