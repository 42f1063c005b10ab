// Each mesh format is read back by an independent reader: Assimp's importers, and admesh for STL.
#include "mesh_formats.h"

#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <assimp/Importer.hpp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "output_file.h"
#include "plugin_host.h"

namespace vortell::tool {
namespace {

namespace fs = std::filesystem;

// Writes a capped and an open mesh in five formats, has an outside reader parse each file, and
// reduces the result to the counts and volume held here, so one set of comparisons serves both
// readers. A field the reader does not report stays 0. The fixture builds the meshes and a scratch
// folder before a test and removes the folder afterwards. The remaining tests check coordinates
// bit for bit, decimal text and the choice of format by file name.
struct ReadBack {
  std::size_t vertices = 0, triangles = 0;
  double volume = 0;
};

ReadBack ReadWithAssimp(const fs::path& path, bool join_vertices) {
  Assimp::Importer importer;
  const aiScene* scene =
      importer.ReadFile(path.string(), join_vertices ? aiProcess_Triangulate | aiProcess_JoinIdenticalVertices
                                                     : aiProcess_Triangulate);
  // EXPECT records the failure but does not return, so the null check below is still needed. The
  // importer owns the scene, which is why only plain numbers leave this function.
  EXPECT_NE(scene, nullptr) << importer.GetErrorString();
  ReadBack out;
  if (scene == nullptr) return out;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh& mesh = *scene->mMeshes[m];
    out.vertices += mesh.mNumVertices;
    out.triangles += mesh.mNumFaces;
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
      const aiFace& face = mesh.mFaces[f];
      // Triangulation leaves points and lines as they are; such a face counts above but adds no
      // volume.
      if (face.mNumIndices != 3) continue;
      const aiVector3D& a = mesh.mVertices[face.mIndices[0]];
      const aiVector3D& b = mesh.mVertices[face.mIndices[1]];
      const aiVector3D& c = mesh.mVertices[face.mIndices[2]];
      // Signed volume of the tetrahedron from the origin to the face: * is the dot product, ^ the
      // cross product. Corners (1,0,0), (0,1,0), (0,0,1) give 1/6, and swapping two of them gives
      // -1/6. Over a closed surface the sum is the enclosed volume.
      out.volume += (a * (b ^ c)) / 6.0;
    }
  }
  return out;
}

ReadBack ReadWithAdmesh(const fs::path& path) {
  const std::string command = "admesh '" + path.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string text;
  char buffer[4096];
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  // The output is read to its end before closing, so admesh can finish writing; a failed popen
  // becomes -1 and fails here too.
  EXPECT_EQ(pipe != nullptr ? ::pclose(pipe) : -1, 0) << text;
  ReadBack out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Number of facets", 0) == 0) out.triangles = std::stoul(line.substr(line.find(':') + 1));
    const auto volume = line.find("Volume   :");
    // The label is 10 characters long and is searched for anywhere in the line, since other
    // columns may precede it.
    if (volume != std::string::npos) out.volume = std::stod(line.substr(volume + 10));
    if (line.rfind("Backwards edges", 0) == 0) {
      EXPECT_EQ(std::stoul(line.substr(line.find(':') + 1)), 0u);
    }
  }
  return out;
}

class MeshFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() / ("vortell_formats_" + std::to_string(::getpid()));
    fs::create_directories(directory_);
    const PluginModule module(VORTELL_MODULE_PATH);
    capped_ = BuildMesh(module.Generate(std::nullopt));
    const fs::path open_settings = directory_ / "open.ini";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the module reads it.
    std::ofstream(open_settings) << "[Setup]\nisCylinder=1\nShapeNum=3\nVortellAR=4\n";
    open_ = BuildMesh(module.Generate(open_settings));
  }
  void TearDown() override { fs::remove_all(directory_); }

  fs::path Write(const Mesh& mesh, MeshFormat format, const std::string& stem) {
    const fs::path path = directory_ / (stem + "." + std::string(MeshFormatExtension(format)));
    WriteFileAtomically(path, EncodeMesh(mesh, format, stem));
    return path;
  }

  fs::path directory_;
  Mesh capped_, open_;
};

TEST_F(MeshFormats, ReadBackWithTheSameCountsAndVolume) {
  for (const auto* mesh : {&capped_, &open_}) {
    const double volume = SignedVolume(*mesh);
    const bool closed = mesh == &capped_;
    for (const auto format :
         {MeshFormat::kStl, MeshFormat::kObj, MeshFormat::kPly, MeshFormat::kGlb, MeshFormat::k3mf}) {
      SCOPED_TRACE(std::string(MeshFormatExtension(format)) + (closed ? " capped" : " open"));
      const fs::path path = Write(*mesh, format, closed ? "capped" : "open");
      // Assimp's OBJ reader gives each face corner a vertex of its own; joining restores the sharing.
      const ReadBack back = format == MeshFormat::kStl ? ReadWithAdmesh(path)
                                                       : ReadWithAssimp(path, format == MeshFormat::kObj);
      EXPECT_EQ(back.triangles, mesh->triangles.size());
      if (format != MeshFormat::kStl) {
        EXPECT_EQ(back.vertices, mesh->vertices.size());
      }
      // Volume as the reader sees it (an open tube without its virtual end caps, hence only when closed).
      if (closed) {
        // The tolerance is relative: a volume of 1000 allows 0.01. It also requires a positive
        // volume, because a negative one would make the tolerance negative.
        EXPECT_NEAR(back.volume, volume, 1e-5 * volume);
      }
    }
  }
}

TEST_F(MeshFormats, DoublePrecisionFormatsKeepEveryBit) {
  // OBJ text and binary PLY carry the plug-in's doubles unchanged.
  std::ifstream obj(Write(capped_, MeshFormat::kObj, "exact"));
  std::size_t v = 0;
  for (std::string line; std::getline(obj, line);) {
    // The space after v leaves out normals (vn) and texture coordinates (vt).
    if (line.rfind("v ", 0) != 0) continue;
    double x, y, z;
    ASSERT_EQ(std::sscanf(line.c_str(), "v %lf %lf %lf", &x, &y, &z), 3);
    ASSERT_LT(v, capped_.vertices.size());
    EXPECT_EQ(x, capped_.vertices[v].X);
    EXPECT_EQ(y, capped_.vertices[v].Y);
    EXPECT_EQ(z, capped_.vertices[v].Z);
    ++v;
  }
  // Without this, a file with too few vertices would pass the loop.
  EXPECT_EQ(v, capped_.vertices.size());

  const std::string ply = EncodeMesh(capped_, MeshFormat::kPly, "exact");
  // 11 is the length of the marker with its newline, so body is the first byte of vertex data.
  const std::size_t body = ply.find("end_header\n") + 11;
  ASSERT_GE(ply.size(), body + 24 * capped_.vertices.size());
  // A vertex is three 8-byte doubles, so vertex 5 occupies bytes 120 to 143 of the body.
  EXPECT_EQ(std::memcmp(ply.data() + body + 24 * 5, &capped_.vertices[5], 24), 0);
}

TEST(ExactDecimal, RoundTrips) {
  for (const double value : {0.9140625, -0.0, 1.0 / 3.0, 5e-324, -1.7976931348623157e308}) {
    const std::string text = ExactDecimal(value);
    const double back = std::strtod(text.c_str(), nullptr);
    // Comparing bytes tells -0.0 from 0.0, which == would not.
    EXPECT_EQ(std::memcmp(&value, &back, sizeof value), 0) << text;
  }
}

TEST(MeshFormatForPath, ByExtension) {
  EXPECT_EQ(MeshFormatForPath("a/b.STL"), MeshFormat::kStl);
  EXPECT_EQ(MeshFormatForPath("b.3mf"), MeshFormat::k3mf);
  EXPECT_EQ(MeshFormatForPath("b.glb"), MeshFormat::kGlb);
  EXPECT_FALSE(MeshFormatForPath("b.gltf"));
  // A bare word without a dot is a file name, not an extension.
  EXPECT_FALSE(MeshFormatForPath("stl"));
}

}  // namespace
}  // namespace vortell::tool
