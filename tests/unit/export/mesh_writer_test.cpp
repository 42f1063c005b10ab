// Each mesh format is read back by an independent reader: Assimp's importers, and admesh for STL.
#include "export/mesh_writer.h"

#include <Model/COM/NMR_DLLInterfaces.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/plugin_host.h"
#include "common/shortest_decimal.h"
#include "output/output_file.h"

namespace vortell {
namespace {

namespace fs = std::filesystem;
using namespace NMR;

struct ReadBack {
  std::size_t vertices = 0, triangles = 0;
  double volume = 0;
};

ReadBack ReadWithAssimp(const fs::path& path, bool join_vertices) {
  Assimp::Importer importer;
  const aiScene* scene =
      importer.ReadFile(path.string(), join_vertices ? aiProcess_Triangulate | aiProcess_JoinIdenticalVertices
                                                     : aiProcess_Triangulate);
  EXPECT_NE(scene, nullptr) << importer.GetErrorString();
  ReadBack out;
  if (scene == nullptr) return out;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh& mesh = *scene->mMeshes[m];
    out.vertices += mesh.mNumVertices;
    out.triangles += mesh.mNumFaces;
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
      const aiFace& face = mesh.mFaces[f];
      if (face.mNumIndices != 3) continue;
      const aiVector3D& a = mesh.mVertices[face.mIndices[0]];
      const aiVector3D& b = mesh.mVertices[face.mIndices[1]];
      const aiVector3D& c = mesh.mVertices[face.mIndices[2]];
      out.volume += (a * (b ^ c)) / 6.0;
    }
  }
  return out;
}

// admesh repairs by default; on a closed mesh none of its repairs may be needed. (On an open one it
// joins boundary edges "nearby" and turns facets by guesswork, so there only the counts are read.)
ReadBack ReadWithAdmesh(const fs::path& path, bool closed = true) {
  const std::string command = "admesh '" + path.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string text;
  char buffer[4096];
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  EXPECT_EQ(pipe != nullptr ? ::pclose(pipe) : -1, 0) << text;
  ReadBack out;
  std::istringstream lines(text);
  auto count_after = [](const std::string& line) { return std::stoul(line.substr(line.find(':') + 1)); };
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Number of facets", 0) == 0) out.triangles = count_after(line);
    const auto volume = line.find("Volume   :");
    if (volume != std::string::npos) out.volume = std::stod(line.substr(volume + 10));
    for (const char* repair : {"Backwards edges", "Degenerate facets", "Normals fixed", "Facets reversed"}) {
      if (closed && line.rfind(repair, 0) == 0) {
        EXPECT_EQ(count_after(line), 0u) << line;
      }
    }
  }
  return out;
}

// The 3MF reference library, in strict mode: any departure from the format is an error.
struct ThreeMf {
  std::size_t vertices = 0, triangles = 0, build_items = 0;
  DWORD unit = 0, type = 0;
  bool manifold = false;
  std::string name;  // the last object's
  std::vector<MODELMESHVERTEX> positions;
};

ThreeMf ReadWithLib3mf(const fs::path& path) {
  ThreeMf out;
  PLib3MFModel* model = nullptr;
  PLib3MFModelReader* reader = nullptr;
  EXPECT_EQ(lib3mf_createmodel(&model), LIB3MF_OK);
  EXPECT_EQ(lib3mf_model_queryreader(model, "3mf", &reader), LIB3MF_OK);
  EXPECT_EQ(lib3mf_reader_setstrictmodeactive(reader, true), LIB3MF_OK);
  const std::string name = path.string();
  const std::wstring wide(name.begin(), name.end());
  const auto read = lib3mf_reader_readfromfile(reader, wide.c_str());
  LPCSTR message = nullptr;
  DWORD code = 0;
  if (read != LIB3MF_OK) lib3mf_getlasterror(reader, &code, &message);
  EXPECT_EQ(read, LIB3MF_OK) << (message != nullptr ? message : "") << " " << code;
  DWORD warnings = 0;
  EXPECT_EQ(lib3mf_reader_getwarningcount(reader, &warnings), LIB3MF_OK);
  EXPECT_EQ(warnings, 0u);
  lib3mf_model_getunit(model, &out.unit);

  PLib3MFModelResourceIterator* objects = nullptr;
  EXPECT_EQ(lib3mf_model_getmeshobjects(model, &objects), LIB3MF_OK);
  BOOL more = false;
  while (objects != nullptr && lib3mf_resourceiterator_movenext(objects, &more) == LIB3MF_OK && more) {
    PLib3MFModelResource* object = nullptr;
    lib3mf_resourceiterator_getcurrent(objects, &object);
    DWORD vertices = 0, triangles = 0;
    BOOL manifold = false;
    lib3mf_meshobject_getvertexcount(object, &vertices);
    lib3mf_meshobject_gettrianglecount(object, &triangles);
    lib3mf_meshobject_ismanifoldandoriented(object, &manifold);
    lib3mf_object_gettype(object, &out.type);
    ULONG name_size = 0;
    lib3mf_object_getnameutf8(object, nullptr, 0, &name_size);
    out.name.assign(name_size + 1, '\0');
    lib3mf_object_getnameutf8(object, out.name.data(), name_size + 1, &name_size);
    out.name.resize(name_size);
    out.vertices += vertices, out.triangles += triangles, out.manifold = manifold;
    out.positions.resize(vertices);
    lib3mf_meshobject_getvertices(object, out.positions.data(), vertices, nullptr);
    lib3mf_release(object);
  }
  if (objects != nullptr) lib3mf_release(objects);
  PLib3MFModelBuildItemIterator* items = nullptr;
  EXPECT_EQ(lib3mf_model_getbuilditems(model, &items), LIB3MF_OK);
  while (items != nullptr && lib3mf_builditemiterator_movenext(items, &more) == LIB3MF_OK && more)
    ++out.build_items;
  if (items != nullptr) lib3mf_release(items);
  lib3mf_release(reader);
  lib3mf_release(model);
  return out;
}

// Positions as a glTF or OBJ reader sees them, without any post-processing.
std::vector<aiVector3D> PositionsWithAssimp(const fs::path& path) {
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(path.string(), 0);
  EXPECT_NE(scene, nullptr) << importer.GetErrorString();
  std::vector<aiVector3D> out;
  if (scene == nullptr) return out;
  EXPECT_TRUE(scene->mRootNode->mTransformation.IsIdentity());
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    out.insert(out.end(), scene->mMeshes[m]->mVertices,
               scene->mMeshes[m]->mVertices + scene->mMeshes[m]->mNumVertices);
  }
  return out;
}

class MeshFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() / ("vortell_formats_" + std::to_string(::getpid()));
    fs::create_directories(directory_);
    const tool::PluginModule module(VORTELL_MODULE_PATH);
    auto generate = [&](const std::string& setup) {
      const fs::path settings = directory_ / "settings.ini";
      std::ofstream(settings) << "[Setup]\n" << setup;
      return BuildMesh(module.Generate(settings));
    };
    capped_ = generate("");
    open_ = generate("isCylinder=1\nShapeNum=3\nVortellAR=4\n");
    // Capped, but enclosing nothing: no winding, and body rings a whole turn apart.
    unwound_ = generate("Clockwize=0\n");
    aliased_ = generate("VortellAR=3\nTotalVortells=20\n");
    // Sharp corners repeat points that differ in the last bits: welded, they leave no slivers.
    sharp_ = generate(
        "ShapeNum=2\nShapeRotated=1\nShapeCrystallized=1\nWidthTop=36\nWidthBtm=36\n"
        "DemtTop=200\nDemtBtm=200\nVortellAR=5\n");
  }
  void TearDown() override { fs::remove_all(directory_); }

  fs::path Write(const Mesh& mesh, MeshFormat format, const std::string& stem,
                 const MeshWriteOptions& options = {}) {
    const fs::path path = directory_ / (stem + "." + std::string(FormatOf(format).extension));
    tool::WriteFileAtomically(path, EncodeMesh(mesh, format, stem, options));
    return path;
  }

  fs::path directory_;
  Mesh capped_, open_, sharp_, unwound_, aliased_;
};

TEST_F(MeshFormats, ReadBackWithTheSameCountsAndVolume) {
  for (const auto* mesh : {&capped_, &sharp_, &open_}) {
    for (const auto format :
         {MeshFormat::kStl, MeshFormat::kObj, MeshFormat::kPly, MeshFormat::kGlb, MeshFormat::k3mf}) {
      SCOPED_TRACE(std::string(FormatOf(format).extension) + (mesh->capped ? " capped" : " open"));
      if (format == MeshFormat::k3mf && !mesh->capped) continue;  // refused, below
      const fs::path path = Write(*mesh, format, mesh->capped ? "capped" : "open");
      const double scale = DefaultScale(format);
      if (format == MeshFormat::k3mf) {
        const ThreeMf back = ReadWithLib3mf(path);
        EXPECT_EQ(back.vertices, mesh->vertices.size());
        EXPECT_EQ(back.triangles, mesh->triangles.size());
        EXPECT_EQ(back.build_items, 1u);
        EXPECT_EQ(back.type, static_cast<DWORD>(MODELOBJECTTYPE_MODEL));
        EXPECT_EQ(back.unit, static_cast<DWORD>(MODELUNIT_MILLIMETER));
        EXPECT_TRUE(back.manifold);
        continue;
      }
      // Assimp's OBJ reader gives each face corner a vertex of its own; joining restores the sharing.
      const ReadBack back = format == MeshFormat::kStl ? ReadWithAdmesh(path, mesh->capped)
                                                       : ReadWithAssimp(path, format == MeshFormat::kObj);
      EXPECT_EQ(back.triangles, mesh->triangles.size());
      if (format != MeshFormat::kStl) {
        EXPECT_EQ(back.vertices, mesh->vertices.size());
      }
      // Volume as the reader sees it (an open tube without its virtual end caps, hence only when closed).
      if (mesh->capped) {
        const double volume = mesh->volume * scale * scale * scale;
        EXPECT_NEAR(back.volume, volume, 1e-5 * volume);
      }
    }
  }
}

// The object's name comes from a file name, which may hold any byte but '/': a line break must not
// end OBJ's `o` line early (the rest read as a vertex), nor a control character make the 3MF's XML
// one that no reader takes. Both show each as U+FFFD.
TEST_F(MeshFormats, ObjectNamesWithControlCharactersStayOneField) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> names[] = {
      {"spring\nv 1 2 3", "spring" + r + "v 1 2 3"},
      {"spring\r\nf 1 2 3", "spring" + r + r + "f 1 2 3"},
      {std::string("bell\x07 \x1b[2J\0", 11), "bell" + r + " " + r + "[2J" + r},
      {"tab\there \xC2\x85 <&\">", "tab" + r + "here " + r + " <&\">"},
  };
  for (const auto& [name, shown] : names) {
    SCOPED_TRACE(name);
    const std::string obj = EncodeMesh(capped_, MeshFormat::kObj, name);
    EXPECT_EQ(std::count(obj.begin(), obj.end(), '\r'), 0);
    EXPECT_NE(obj.find("\no " + shown + "\nv "), std::string::npos);
    const fs::path obj_path = directory_ / "named.obj";
    tool::WriteFileAtomically(obj_path, obj);
    const ReadBack back = ReadWithAssimp(obj_path, true);
    EXPECT_EQ(back.vertices, capped_.vertices.size());
    EXPECT_EQ(back.triangles, capped_.triangles.size());

    const fs::path three_mf = directory_ / "named.3mf";
    tool::WriteFileAtomically(three_mf, EncodeMesh(capped_, MeshFormat::k3mf, name));
    const ThreeMf model = ReadWithLib3mf(three_mf);
    EXPECT_EQ(model.vertices, capped_.vertices.size());
    EXPECT_EQ(model.name, shown);
  }
}

TEST_F(MeshFormats, StlFacetNormalsAreTheTrianglesOwnOutwards) {
  const std::string stl = EncodeMesh(sharp_, MeshFormat::kStl, "sharp");
  ASSERT_EQ(stl.size(), 84 + 50 * sharp_.triangles.size());
  for (std::size_t t = 0; t < sharp_.triangles.size(); ++t) {
    float f[12];
    std::memcpy(f, stl.data() + 84 + 50 * t, sizeof f);
    const aiVector3D n(f[0], f[1], f[2]), a(f[3], f[4], f[5]), b(f[6], f[7], f[8]), c(f[9], f[10], f[11]);
    const aiVector3D own = ((b - a) ^ (c - a)).Normalize();
    ASSERT_NEAR(n.Length(), 1.0, 1e-6) << t;
    ASSERT_GT(n * own, 0.999) << t;
  }
}

TEST_F(MeshFormats, GltfAndObjAreYUpTheOthersZUp) {
  // glTF and OBJ: (x, y, z) is written as (x, z, -y), so the helix axis is Y.
  for (const auto format : {MeshFormat::kGlb, MeshFormat::kObj}) {
    const auto positions = PositionsWithAssimp(Write(capped_, format, "up"));
    SCOPED_TRACE(std::string(FormatOf(format).extension));
    ASSERT_FALSE(positions.empty());
    // Assimp's OBJ reader repeats vertices per face corner in face order; compare as sets of extremes.
    const Bounds b = MeshBounds(capped_);
    float min_y = positions[0].y, max_y = min_y, min_z = positions[0].z, max_z = min_z;
    for (const auto& p : positions) {
      min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
      min_z = std::min(min_z, p.z), max_z = std::max(max_z, p.z);
    }
    EXPECT_FLOAT_EQ(min_y, static_cast<float>(b.min.Z));
    EXPECT_FLOAT_EQ(max_y, static_cast<float>(b.max.Z));
    EXPECT_FLOAT_EQ(min_z, static_cast<float>(-b.max.Y));
    EXPECT_FLOAT_EQ(max_z, static_cast<float>(-b.min.Y));
  }
  // STL, PLY and 3MF keep Z as the axis: the 3MF's heights are the shape's, times the scale.
  const ThreeMf model = ReadWithLib3mf(Write(capped_, MeshFormat::k3mf, "up"));
  ASSERT_EQ(model.positions.size(), capped_.vertices.size());
  for (std::size_t v = 0; v < capped_.vertices.size(); ++v) {
    EXPECT_FLOAT_EQ(model.positions[v].m_fPosition[2], static_cast<float>(capped_.vertices[v].Z * 50.0));
  }
}

TEST_F(MeshFormats, ScaleAndUnit) {
  MeshWriteOptions options;
  options.scale = 2.5;
  options.unit = "inch";
  const ThreeMf model = ReadWithLib3mf(Write(capped_, MeshFormat::k3mf, "scaled", options));
  EXPECT_EQ(model.unit, static_cast<DWORD>(MODELUNIT_INCH));
  ASSERT_EQ(model.positions.size(), capped_.vertices.size());
  EXPECT_FLOAT_EQ(model.positions[7].m_fPosition[0], static_cast<float>(capped_.vertices[7].X * 2.5));
  const ReadBack stl = ReadWithAdmesh(Write(capped_, MeshFormat::kStl, "scaled", options));
  EXPECT_NEAR(stl.volume, capped_.volume * 2.5 * 2.5 * 2.5, 1e-5 * stl.volume);
}

TEST_F(MeshFormats, ShapesThatAreNoSolidAreRefusedAs3mfAndWarnedAsStl) {
  ASSERT_FALSE(unwound_.triangles.empty());
  ASSERT_FALSE(aliased_.triangles.empty());
  for (const auto* mesh : {&open_, &unwound_, &aliased_}) {
    SCOPED_TRACE(mesh == &open_ ? "open" : mesh == &unwound_ ? "Clockwize=0" : "rings a whole turn apart");
    const auto refusal = MeshFormatRefuses(*mesh, MeshFormat::k3mf);
    ASSERT_TRUE(refusal);
    EXPECT_THROW(EncodeMesh(*mesh, MeshFormat::k3mf, "flat"), SubjectError);
    const auto warning = MeshFormatWarns(*mesh, MeshFormat::kStl);
    ASSERT_TRUE(warning);
    // Both advise the formats that keep a surface as it is, never the other printing format.
    for (const std::string& text : {*refusal, *warning}) {
      EXPECT_NE(text.find(".obj, .ply or .glb"), std::string::npos) << text;
      EXPECT_EQ(text.find(".stl"), std::string::npos) << text;
      EXPECT_EQ(text.find(".3mf"), std::string::npos) << text;
    }
    for (const auto format : {MeshFormat::kStl, MeshFormat::kObj, MeshFormat::kPly, MeshFormat::kGlb}) {
      EXPECT_FALSE(MeshFormatRefuses(*mesh, format)) << FormatOf(format).extension;
    }
    for (const auto format : {MeshFormat::kObj, MeshFormat::kPly, MeshFormat::kGlb}) {
      EXPECT_FALSE(MeshFormatWarns(*mesh, format)) << FormatOf(format).extension;
    }
  }
  for (const auto format : {MeshFormat::kStl, MeshFormat::k3mf}) {
    EXPECT_FALSE(MeshFormatRefuses(capped_, format));
    EXPECT_FALSE(MeshFormatWarns(capped_, format));
  }
  EXPECT_TRUE(MeshFormatRefuses(Mesh{}, MeshFormat::kStl));  // nothing to write
}

TEST_F(MeshFormats, DefaultScaleMakesTheSameRealSizeInEveryUnit) {
  // The printing default is a cube of 100 mm whatever unit the 3MF declares; a 3MF reader turns the
  // file's numbers into millimetres by the unit. (Millimetres per unit as the 3MF format defines them.)
  const struct {
    const char* unit;
    DWORD declared;
    double millimetres;
  } units[] = {{"micron", MODELUNIT_MICROMETER, 0.001},
               {"millimeter", MODELUNIT_MILLIMETER, 1.0},
               {"centimeter", MODELUNIT_CENTIMETER, 10.0},
               {"inch", MODELUNIT_INCH, 25.4},
               {"foot", MODELUNIT_FOOT, 304.8},
               {"meter", MODELUNIT_METER, 1000.0}};
  ASSERT_EQ(std::size(units), ThreeMfUnits().size());
  const Bounds shape = MeshBounds(capped_);
  const double height_mm = (shape.max.Z - shape.min.Z) * 50.0;
  for (const auto& u : units) {
    SCOPED_TRACE(u.unit);
    MeshWriteOptions options;
    options.unit = u.unit;
    const ThreeMf model =
        ReadWithLib3mf(Write(capped_, MeshFormat::k3mf, std::string("unit_") + u.unit, options));
    EXPECT_EQ(model.unit, u.declared);
    ASSERT_FALSE(model.positions.empty());
    float low = model.positions[0].m_fPosition[2], high = low;
    for (const auto& p : model.positions)
      low = std::min(low, p.m_fPosition[2]), high = std::max(high, p.m_fPosition[2]);
    EXPECT_NEAR((double{high} - double{low}) * u.millimetres, height_mm, 1e-5 * height_mm);
  }
}

TEST_F(MeshFormats, ScaleBeyondTheFormatsNumbersIsRefused) {
  // STL, glTF and 3MF readers hold coordinates as floats, OBJ and PLY as doubles: the scaled shape must
  // fit in their numbers, neither infinite nor collapsed.
  const struct {
    double scale;
    MeshFormat format;
    bool refused;
  } cases[] = {
      {1e308, MeshFormat::kStl, true},
      {1e308, MeshFormat::kGlb, true},
      {1e308, MeshFormat::k3mf, true},
      {1e308, MeshFormat::kObj, false},
      {1e308, MeshFormat::kPly, false},
      {1e38, MeshFormat::kStl, false},
      {1e39, MeshFormat::kStl, true},
      // So small that the points collapse onto each other.
      {1e-40, MeshFormat::kStl, true},
      {1e-40, MeshFormat::kObj, false},
      {1e-300, MeshFormat::kPly, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(FormatOf(c.format).extension) + " x " + ShortestDecimal(c.scale));
    MeshWriteOptions options;
    options.scale = c.scale;
    const auto why = MeshFormatRefuses(capped_, c.format, options);
    EXPECT_EQ(why.has_value(), c.refused);
    if (why) {
      EXPECT_NE(why->find("--scale"), std::string::npos) << *why;
      EXPECT_THROW(EncodeMesh(capped_, c.format, "huge", options), SubjectError);
      continue;
    }
    const std::string bytes = EncodeMesh(capped_, c.format, "huge", options);
    if (c.format == MeshFormat::kStl) {
      // Every coordinate and normal finite.
      for (std::size_t at = 84; at + 50 <= bytes.size(); at += 50) {
        float f[12];
        std::memcpy(f, bytes.data() + at, sizeof f);
        for (const float v : f) ASSERT_TRUE(std::isfinite(v)) << at;
      }
    }
  }
}

TEST_F(MeshFormats, GlbDeclaresNoExtensionsItDoesNotUse) {
  const std::string glb = EncodeMesh(capped_, MeshFormat::kGlb, "plain");
  // The container: header, a JSON chunk and a binary chunk, lengths that add up, 4-byte alignment.
  auto u32 = [&glb](std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, glb.data() + at, 4);
    return v;
  };
  ASSERT_GE(glb.size(), 28u);
  EXPECT_EQ(glb.substr(0, 4), "glTF");
  EXPECT_EQ(u32(4), 2u);
  EXPECT_EQ(u32(8), glb.size());
  const std::uint32_t json_length = u32(12);
  EXPECT_EQ(json_length % 4, 0u);
  EXPECT_EQ(glb.substr(16, 4), "JSON");
  ASSERT_LE(20 + json_length + 8, glb.size());
  const std::uint32_t bin_length = u32(20 + json_length);
  EXPECT_EQ(bin_length % 4, 0u);
  EXPECT_EQ(glb.substr(24 + json_length, 4), std::string("BIN\0", 4));
  EXPECT_EQ(28 + json_length + bin_length, glb.size());
  const auto json = nlohmann::json::parse(glb.substr(20, json_length));
  EXPECT_FALSE(json.contains("extensionsUsed")) << json["extensionsUsed"];
  EXPECT_FALSE(json.contains("extensionsRequired"));
  EXPECT_FALSE(json.dump().find("\"extensions\"") != std::string::npos);
  // The buffer's declared length is the binary chunk's content, which the reader reads back whole.
  EXPECT_LE(json["buffers"][0]["byteLength"].get<std::uint32_t>(), bin_length);
  const fs::path path = directory_ / "plain.glb";
  tool::WriteFileAtomically(path, glb);
  const ReadBack back = ReadWithAssimp(path, false);
  EXPECT_EQ(back.triangles, capped_.triangles.size());
  EXPECT_EQ(back.vertices, capped_.vertices.size());
}

// The command as a user runs it: an STL of a shape that is no solid is written with a warning, and
// --strict refuses it (exit 2, no file); a 3MF of it is refused either way.
TEST_F(MeshFormats, CommandWarnsOfAnStlThatIsNoSolid) {
  std::ofstream(directory_ / "open.ini") << "[Setup]\nisCylinder=1\n";
  auto run = [&](const std::string& arguments) {
    const std::string command = "cd '" + directory_.string() + "' && '" VORTELL_CLI_PATH "' mesh open.ini " +
                                arguments + " >out.txt 2>err.txt";
    const int raw = std::system(command.c_str());
    std::ifstream err(directory_ / "err.txt");
    std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    return std::make_pair(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text);
  };
  const auto [status, err] = run("-o open.stl");
  EXPECT_EQ(status, 0) << err;
  EXPECT_TRUE(fs::exists(directory_ / "open.stl"));
  EXPECT_NE(err.find("open.stl: warning: an open tube"), std::string::npos) << err;
  EXPECT_NE(err.find(".obj, .ply or .glb"), std::string::npos) << err;
  fs::remove(directory_ / "open.stl");

  const auto [strict_status, strict_err] = run("-o open.stl --strict");
  EXPECT_EQ(strict_status, 2);
  EXPECT_EQ(std::count(strict_err.begin(), strict_err.end(), '\n'), 1) << strict_err;
  EXPECT_NE(strict_err.find("open.stl: error: an open tube"), std::string::npos) << strict_err;
  EXPECT_FALSE(fs::exists(directory_ / "open.stl"));

  const auto [quiet_status, quiet_err] = run("-o open.obj -o open.ply --strict");
  EXPECT_EQ(quiet_status, 0) << quiet_err;
  EXPECT_EQ(quiet_err, "");
}

TEST_F(MeshFormats, DoublePrecisionFormatsKeepEveryBit) {
  // OBJ text (turned Y-up) and binary PLY carry the plug-in's doubles unchanged.
  std::ifstream obj(Write(capped_, MeshFormat::kObj, "exact"));
  std::size_t v = 0;
  for (std::string line; std::getline(obj, line);) {
    if (line.rfind("v ", 0) != 0) continue;
    double x, y, z;
    ASSERT_EQ(std::sscanf(line.c_str(), "v %lf %lf %lf", &x, &y, &z), 3);
    // The points on the axis plane turned Y-up are 0, not "-0".
    EXPECT_EQ((" " + line + " ").find(" -0 "), std::string::npos) << line;
    ASSERT_LT(v, capped_.vertices.size());
    EXPECT_EQ(x, capped_.vertices[v].X);
    EXPECT_EQ(y, capped_.vertices[v].Z);
    EXPECT_EQ(z, -capped_.vertices[v].Y);
    ++v;
  }
  EXPECT_EQ(v, capped_.vertices.size());

  const std::string ply = EncodeMesh(capped_, MeshFormat::kPly, "exact");
  const std::size_t body = ply.find("end_header\n") + 11;
  ASSERT_GE(ply.size(), body + 24 * capped_.vertices.size());
  EXPECT_EQ(std::memcmp(ply.data() + body + 24 * 5, &capped_.vertices[5], 24), 0);
}

// The tool writes a 3MF's model straight into its zip; the page zips the same parts itself, and the
// studio's download zips them here: all three must be the same file.
TEST_F(MeshFormats, ThreeMfWrittenInPlaceIsTheZipOfItsParts) {
  MeshWriteOptions inches;
  inches.scale = 7.25;
  inches.unit = "inch";
  for (const auto* mesh : {&capped_, &sharp_}) {
    for (const auto& options : {MeshWriteOptions{}, inches}) {
      const std::string name = "a \"spring\" <&> \xC3\xA4";
      // Compared whole, not printed: the files are a few hundred kilobytes.
      const std::string in_place = EncodeMesh(*mesh, MeshFormat::k3mf, name, options);
      const std::string zipped = WholeFile(EncodeMeshContent(*mesh, MeshFormat::k3mf, name, options));
      EXPECT_TRUE(in_place == zipped) << in_place.size() << " bytes against " << zipped.size();
    }
  }
}

// A package's entries as a zip reader meets them: each local header read field by field (the zip
// format's little-endian layout), the data after it compared with the part.
TEST(ZipPackage, EachPartStoredAsItIsInOrderNamedAndDatedTheSame) {
  const std::vector<PackagePart> parts = {{"[Content_Types].xml", "<Types/>"},
                                          {"3D/Wendel\xC3\xA4.model", std::string(200000, 'v')},
                                          {"empty", ""}};
  const std::string zip = WholeFile(std::vector<PackagePart>(parts));
  // The same parts give the same bytes, whenever they are zipped.
  EXPECT_EQ(WholeFile(std::vector<PackagePart>(parts)), zip);

  auto number = [&](std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
      value = value << 8 | static_cast<unsigned char>(zip.at(at + static_cast<std::size_t>(i)));
    return value;
  };
  std::size_t at = 0;
  std::vector<std::size_t> headers;
  for (const auto& part : parts) {
    SCOPED_TRACE(part.name);
    headers.push_back(at);
    ASSERT_EQ(number(at, 4), 0x04034b50u);  // a local file header
    // Flagged UTF-8 where the name is not ASCII.
    EXPECT_EQ(number(at + 6, 2), part.name.find('\xC3') != std::string::npos ? 0x0800u : 0u);
    EXPECT_EQ(number(at + 8, 2), 0u);             // stored
    EXPECT_EQ(number(at + 10, 2), 0u);            // 00:00:00
    EXPECT_EQ(number(at + 12, 2), 1u << 5 | 1u);  // 1980-01-01
    const auto crc =
        crc32(0, reinterpret_cast<const Bytef*>(part.bytes.data()), static_cast<uInt>(part.bytes.size()));
    EXPECT_EQ(number(at + 14, 4), crc);
    EXPECT_EQ(number(at + 18, 4), part.bytes.size());  // compressed: the same size
    EXPECT_EQ(number(at + 22, 4), part.bytes.size());
    const std::size_t name_length = number(at + 26, 2), extra_length = number(at + 28, 2);
    EXPECT_EQ(zip.substr(at + 30, name_length), part.name);
    at += 30 + name_length + extra_length;
    EXPECT_EQ(zip.compare(at, part.bytes.size(), part.bytes), 0);
    at += part.bytes.size();
  }
  // The central directory follows the last entry: a record for each, pointing at its local header,
  // then the end record, which counts them and points at the directory.
  const std::size_t directory = at;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    SCOPED_TRACE(parts[k].name);
    ASSERT_EQ(number(at, 4), 0x02014b50u);
    EXPECT_EQ(number(at + 16, 4), number(headers[k] + 14, 4));  // the same checksum
    EXPECT_EQ(number(at + 24, 4), parts[k].bytes.size());
    EXPECT_EQ(number(at + 42, 4), headers[k]);
    const std::size_t name_length = number(at + 28, 2);
    EXPECT_EQ(zip.substr(at + 46, name_length), parts[k].name);
    at += 46 + name_length + number(at + 30, 2) + number(at + 32, 2);
  }
  ASSERT_EQ(number(at, 4), 0x06054b50u);
  EXPECT_EQ(number(at + 10, 2), parts.size());
  EXPECT_EQ(number(at + 12, 4), at - directory);
  EXPECT_EQ(number(at + 16, 4), directory);
  EXPECT_EQ(zip.size(), at + 22);
}

TEST(ShortestDecimal, RoundTrips) {
  for (const double value : {0.9140625, -0.0, 1.0 / 3.0, 5e-324, -1.7976931348623157e308}) {
    const std::string text = ShortestDecimal(value);
    const double back = std::strtod(text.c_str(), nullptr);
    EXPECT_EQ(std::memcmp(&value, &back, sizeof value), 0) << text;
  }
}

}  // namespace
}  // namespace vortell
