// What the tool adds to a request for each mesh file: the plug-in's grid turned into the welded,
// outward mesh and encoded as the file's bytes (BM_MeshPipeline/FORMAT/AR). The grid comes from the
// built module once; the request itself is measured by vortell_bench.
// BM_StudioChange/AR: the studio's part of one change: the settings file edited and saved (flushed to
// the disk), the plug-in's request, the mesh and its glTF binary for the page.
// BM_RenderPreview, BM_RenderPreviewPng: the default shape's 800x800 picture, drawn alone and drawn
// and encoded as PNG (what `vortell preview` does per shape).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "cli/plugin_host.h"
#include "edit/settings_edit.h"
#include "export/mesh_writer.h"
#include "export/preview.h"
#include "mesh/mesh.h"

namespace {

namespace fs = std::filesystem;
using namespace vortell;

const Grid& GridFor(int selector) {
  static std::map<int, Grid> grids;
  auto found = grids.find(selector);
  if (found != grids.end()) return found->second;
  const fs::path path =
      fs::temp_directory_path() / ("vortell_mesh_bench_" + std::to_string(::getpid()) + ".ini");
  std::ofstream(path) << "[Setup]\nVortellAR=" << selector << "\n";
  const tool::PluginModule module(VORTELL_MODULE_PATH);
  Grid grid = module.Generate(path);
  fs::remove(path);
  return grids.emplace(selector, std::move(grid)).first->second;
}

void BM_MeshPipeline(benchmark::State& state, MeshFormat format) {
  const Grid& grid = GridFor(static_cast<int>(state.range(0)));
  // The default spring at the coarse resolutions lays every ring in one plane, which 3MF refuses.
  if (const auto why = MeshFormatRefuses(BuildMesh(grid), format)) {
    state.SkipWithError(why->c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    const Mesh mesh = BuildMesh(grid);
    const std::string file = EncodeMesh(mesh, format, "spring");
    bytes = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

void BM_BuildMesh(benchmark::State& state) {
  const Grid& grid = GridFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const Mesh mesh = BuildMesh(grid);
    benchmark::DoNotOptimize(mesh.triangles.data());
  }
}

void BM_StudioChange(benchmark::State& state) {
  const fs::path path =
      fs::temp_directory_path() / ("vortell_studio_bench_" + std::to_string(::getpid()) + ".ini");
  std::ofstream(path) << "[Setup]\r\nVortellAR=" << state.range(0) << "\r\nWidthTop=20\r\n";
  const tool::PluginModule module(VORTELL_MODULE_PATH);
  int width = 20;
  for (auto _ : state) {
    width = width == 20 ? 21 : 20;
    edit::EditSettingsFile(path, {edit::ParseSettingAssignment("WidthTop=" + std::to_string(width))});
    const std::string glb = EncodeMesh(BuildMesh(module.Generate(path)), MeshFormat::kGlb, "spring");
    benchmark::DoNotOptimize(glb.data());
  }
  fs::remove(path);
}

void BM_RenderPreview(benchmark::State& state) {
  const Mesh mesh = BuildMesh(GridFor(0));
  for (auto _ : state) {
    const PreviewImage image = RenderPreview(mesh, PreviewOptions{});
    benchmark::DoNotOptimize(image.rgb.data());
  }
}

void BM_RenderPreviewPng(benchmark::State& state) {
  const Mesh mesh = BuildMesh(GridFor(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string png = RenderPreviewPng(mesh, PreviewOptions{});
    bytes = png.size();
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

void Resolutions(benchmark::internal::Benchmark* b) {
  for (int selector = 0; selector <= 6; ++selector) b->Arg(selector);
}

BENCHMARK(BM_StudioChange)->Arg(0)->Arg(6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildMesh)->Apply(Resolutions)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MeshPipeline, stl, MeshFormat::kStl)->Apply(Resolutions)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MeshPipeline, 3mf, MeshFormat::k3mf)->Apply(Resolutions)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MeshPipeline, obj, MeshFormat::kObj)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MeshPipeline, ply, MeshFormat::kPly)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MeshPipeline, glb, MeshFormat::kGlb)->Apply(Resolutions)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderPreview)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderPreviewPng)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
