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

// Each row carries the writer its command calls, and only that one: a format added without its writer
// is found here, not by the first user who asks for it.
TEST(Formats, EachRowCarriesItsCommandsWriter) {
  for (const FormatInfo& format : Formats()) {
    EXPECT_EQ(format.encode_mesh != nullptr, format.command == "mesh") << format.extension;
    EXPECT_EQ(format.encode_grid != nullptr, format.command == "grid") << format.extension;
    EXPECT_EQ(&FormatOf(format.id), &format) << format.extension << " shares its id with another row";
  }
}

}  // namespace
}  // namespace vortell
