// Looking a format up by the extension a person types.
#include "export/format_table.h"

#include <gtest/gtest.h>

namespace vortell {
namespace {

TEST(FindFormat, ByExtensionInAnyCaseWithOrWithoutTheDot) {
  const struct {
    const char* extension;
    const FormatInfo* expected;
  } cases[] = {
      {"stl", &FormatOf(FormatId::kStl)},
      {".STL", &FormatOf(FormatId::kStl)},
      {"3Mf", &FormatOf(FormatId::k3mf)},
      {".glb", &FormatOf(FormatId::kGlb)},
      {"json", &FormatOf(FormatId::kJson)},
      {"PNG", &FormatOf(FormatId::kPng)},
      {"gltf", nullptr},
      {"", nullptr},
      {".", nullptr},
      {"..stl", nullptr},
      {"stl ", nullptr},
      {"st", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindFormat(c.extension), c.expected) << '"' << c.extension << '"';
  }
}

}  // namespace
}  // namespace vortell
