// The mesh rules over the plug-in's real output: closed, manifold and outward-facing when capped, two
// boundary loops when open.
#include "mesh/mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/plugin_host.h"
#include "common/vec3.h"

namespace vortell {
namespace {

namespace fs = std::filesystem;

class MeshRules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { module_ = new tool::PluginModule(VORTELL_MODULE_PATH); }
  static void TearDownTestSuite() {
    delete module_;
    module_ = nullptr;
  }
  Grid Generate(const std::string& setup) {
    const fs::path path = fs::temp_directory_path() / ("vortell_mesh_" + std::to_string(::getpid()) + ".ini");
    std::ofstream(path) << "[Setup]\n" << setup;
    Grid grid = module_->Generate(path);
    fs::remove(path);
    return grid;
  }
  static tool::PluginModule* module_;
};
tool::PluginModule* MeshRules::module_ = nullptr;

// The signed volume of the triangles alone, the plain way (positive for a closed mesh that faces
// outwards): the reference for the volume the mesh rules compute.
double SignedVolume(const Mesh& mesh) {
  double six_volume = 0.0;
  for (const auto& t : mesh.triangles) {
    six_volume += Dot(mesh.vertices[t[0]], Cross(mesh.vertices[t[1]], mesh.vertices[t[2]]));
  }
  return six_volume / 6.0;
}

// Outward, judged without the volume: a ray from far out along +X towards the triangle that reaches
// farthest in +X must first hit a triangle that faces it.
double FirstHitFacing(const Mesh& mesh) {
  auto centroid = [&](const std::array<std::uint32_t, 3>& t) {
    const Dbl3D& a = mesh.vertices[t[0]];
    const Dbl3D& b = mesh.vertices[t[1]];
    const Dbl3D& c = mesh.vertices[t[2]];
    return Dbl3D{(a.X + b.X + c.X) / 3, (a.Y + b.Y + c.Y) / 3, (a.Z + b.Z + c.Z) / 3};
  };
  std::size_t target = 0;
  for (std::size_t t = 1; t < mesh.triangles.size(); ++t) {
    if (centroid(mesh.triangles[t]).X > centroid(mesh.triangles[target]).X) target = t;
  }
  const Dbl3D aim = centroid(mesh.triangles[target]);
  // The ray (x, aim.Y, aim.Z) for decreasing x: the hit with the largest x is the first.
  double best_x = -1e300, facing = 0;
  for (const auto& t : mesh.triangles) {
    const Dbl3D& a = mesh.vertices[t[0]];
    const Dbl3D& b = mesh.vertices[t[1]];
    const Dbl3D& c = mesh.vertices[t[2]];
    // Barycentric coordinates of the ray's (Y, Z) in the triangle's projection onto the YZ plane.
    const double det = (b.Y - a.Y) * (c.Z - a.Z) - (b.Z - a.Z) * (c.Y - a.Y);  // X of the normal
    if (det == 0) continue;
    const double u = ((aim.Y - a.Y) * (c.Z - a.Z) - (aim.Z - a.Z) * (c.Y - a.Y)) / det;
    const double v = ((b.Y - a.Y) * (aim.Z - a.Z) - (b.Z - a.Z) * (aim.Y - a.Y)) / det;
    if (u < 0 || v < 0 || u + v > 1) continue;
    const double x = a.X + u * (b.X - a.X) + v * (c.X - a.X);
    if (x > best_x) best_x = x, facing = det;
  }
  return facing;
}

TEST_F(MeshRules, EveryResolutionShapeAndVariant) {
  for (int resolution = 0; resolution <= 6; ++resolution) {
    for (int shape = -1; shape <= 6; ++shape) {
      for (int variant = 0; variant < 8; ++variant) {
        const bool open = variant & 1, sharp = variant & 2, rotated = variant & 4;
        const int clockwize = (variant + shape) % 2 == 0 ? 1 : -1;
        const bool negative_width = (variant + resolution) % 3 == 0;
        const std::string setup =
            "VortellAR=" + std::to_string(resolution) + "\nShapeNum=" + std::to_string(shape) +
            "\nisCylinder=" + std::to_string(open) + "\nShapeCrystallized=" + std::to_string(sharp) +
            "\nShapeRotated=" + std::to_string(rotated) + "\nClockwize=" + std::to_string(clockwize) +
            (negative_width ? "\nWidthTop=-24\nWidthBtm=-12\n" : "\nWidthTop=30\nWidthBtm=16\n");
        SCOPED_TRACE(setup);
        const Grid grid = Generate(setup);
        const Mesh mesh = BuildMesh(grid);
        const MeshTopology topo = AnalyseTopology(mesh);
        ASSERT_GT(mesh.triangles.size(), 0u);
        EXPECT_EQ(topo.overshared_edges, 0u);
        EXPECT_EQ(topo.zero_length_edges, 0u);
        EXPECT_GT(mesh.volume, 0.0);
        if (open) {
          EXPECT_EQ(topo.boundary_loops, 2u);
        } else {
          EXPECT_TRUE(topo.closed());
          EXPECT_NEAR(SignedVolume(mesh), mesh.volume, 1e-12);
        }
        EXPECT_GT(FirstHitFacing(mesh), 0.0);
      }
    }
  }
}

TEST_F(MeshRules, WeldsTheSeamCapsAndSharpCorners) {
  // 33 x 33 circle: 31 body-and-half rings of 32 distinct points, and one centre at each end.
  const Mesh spring = BuildMesh(Generate(""));
  EXPECT_EQ(spring.vertices.size(), 31u * 32u + 2u);
  EXPECT_EQ(spring.triangles.size(), 30u * 32u * 2u + 2u * 32u);
  // A sharp 9-point square visits its 4 corners in each ring (its last corner, computed from the
  // angle 2 pi, differs from the first by less than the sweep's rounding).
  const Mesh square = BuildMesh(Generate("VortellAR=5\nShapeNum=2\nShapeCrystallized=1\nisCylinder=1\n"));
  EXPECT_EQ(square.vertices.size(), 129u * 4u);
  EXPECT_EQ(square.triangles.size(), 128u * 4u * 2u);
}

TEST_F(MeshRules, OpenTubeVolumeClosesTheEnds) {
  // Open and capped tubes of the same settings enclose nearly the same volume: the caps are flat.
  const double open = BuildMesh(Generate("isCylinder=1\n")).volume;
  const double capped = BuildMesh(Generate("")).volume;
  EXPECT_GT(open, 0.0);
  EXPECT_NEAR(open / capped, 1.0, 0.1);
}

// Shapes where points of the grid meet: only what the grid means to be one point is joined, so a
// capped tube stays closed and manifold, without zero-length edges, whatever else touches.
TEST_F(MeshRules, AwkwardShapesStayClosedAndManifold) {
  const struct {
    const char* name;
    std::string setup;
    bool empty, flat;
  } cases[] = {
      // Turns that lie on each other: joined by coordinates they gave 18 non-manifold edges.
      {"flat coil", "ZPosBtm=7\nVortellAR=5\n", false, false},
      {"flat coil, circle", "ZPosBtm=7\nTotalVortells=80\n", false, false},
      // Corners repeated with last-bit differences: unjoined they were 210 slivers.
      {"sharp square",
       "ShapeNum=2\nShapeRotated=1\nShapeCrystallized=1\nWidthTop=36\nWidthBtm=36\nVortellAR=5\n", false,
       false},
      {"sharp triangle, 5 points", "ShapeNum=1\nShapeCrystallized=1\nVortellAR=6\n", false, false},
      // One end of zero width: the end ring collapses into the cap's centre.
      {"zero width at the top", "WidthTop=0\n", false, false},
      // The width changes sign halfway: the middle ring is a single point.
      {"pinched", "WidthTop=20\nWidthBtm=-20\nTotalVortells=20\n", false, false},
      {"no turns, one ring", "TotalVortells=0\nZPosBtm=0\nDemtBtm=234\n", false, true},
      {"Clockwize=0", "Clockwize=0\n", false, true},
      {"zero width", "WidthTop=0\nWidthBtm=0\n", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Mesh mesh = BuildMesh(Generate(c.setup));
    const MeshTopology topo = AnalyseTopology(mesh);
    EXPECT_EQ(topo.zero_length_edges, 0u);
    if (c.empty) {
      EXPECT_TRUE(mesh.triangles.empty());
      continue;
    }
    EXPECT_TRUE(topo.closed()) << topo.boundary_edges << " boundary, " << topo.overshared_edges
                               << " non-manifold";
    if (c.flat) {
      EXPECT_LT(mesh.volume, 1e-9);
    } else {
      EXPECT_GT(mesh.volume, 1e-3);
      EXPECT_GT(FirstHitFacing(mesh), 0.0);
    }
  }
}

}  // namespace
}  // namespace vortell
