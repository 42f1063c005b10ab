// vortell preview: a shaded picture of the shape.
#include "export/preview.h"

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "cli/batch.h"
#include "cli/output_plan.h"
#include "commands/commands.h"
#include "common/alternatives.h"

namespace vortell::tool {
namespace {

// Draws one picture of each shape and writes it to the outputs planned for that shape. The size
// and view are checked during parsing, and RunPreview merges them into one PreviewOptions that the
// whole batch shares. WriteEachShape then calls back with a shape and its index, possibly on
// several threads, and the index picks the shape's targets from the plan.
struct PreviewCommandOptions {
  BatchOptions batch;
  OutputOptions output;
  std::string size;  // "WxH", checked by kPictureSize
  // Starts as the first entry of the table, the same one that PreviewHelp marks as the default.
  std::string view = std::string(PreviewViews().front().name);
};

std::string PreviewHelp() {
  const auto all = PreviewViews();
  const std::string views = Alternatives(all, [&](const auto& view) {
    // The default is recognised by its address, so `view` has to be a reference to the element in
    // `all`; a copy would never match front().
    return std::string(view.name) + (&view == &all.front() ? " (default)" : "");
  });
  return "usage: vortell preview [SETTINGS.ini ...] -o OUT" + FormatList("preview", true) +
         " [--size WxH] [--view VIEW]\n"
         "\n"
         "Draws a shaded picture of the shape. The inside of an open tube shows in a warmer colour.\n" +
         std::string(kStdinHelp) + OutputRulesHelp("preview") +
         "\n"
         "options:\n"
         "  -o, --output OUTPUT  a " +
         FormatList("preview", true) +
         " file, a folder/ or a {name} pattern\n"
         "  --size WxH           the picture's size in pixels, each " +
         std::to_string(kMinPreviewSide) + " to " + std::to_string(kMaxPreviewSide) +
         " (default 800x800); one side alone (--size 400) is a square\n"
         "  --view VIEW          " +
         views + "\n" + kJobsHelp + WarningOptionsHelp(true);
}

// "100X100" is read as "100x100", as every other value is read in any letter case (ParsePreviewSize).
const CLI::Validator kPictureSize(
    [](std::string& text) {
      return ParsePreviewSize(text)
                 ? std::string()
                 : text + " is not WxH or one side, each " + std::to_string(kMinPreviewSide) + " to " +
                       std::to_string(kMaxPreviewSide);
    },
    "WxH");

int RunPreview(const CommonOptions& common, const PreviewCommandOptions& options) {
  const auto plan = PlanOutputs("preview", options.batch.settings, options.output);
  // Can be dereferenced because --view is held to the names in PreviewViews and its initial value
  // is one of them.
  PreviewOptions picture = *PreviewView(options.view);
  // Without a size that parses, width and height stay as PreviewView gave them. "400" alone gives
  // 400 by 400.
  if (const auto size = ParsePreviewSize(options.size)) std::tie(picture.width, picture.height) = *size;
  // Drawing is the costly part: the pictures are drawn and written on every core.
  return WriteEachShape(
      common.plugin, options.batch,
      [&](std::size_t k, const Shape& shape, ShapeReport& report) {
        // Drawn once for the shape, since the bytes are the same for all its targets. It stands
        // outside the try, so a failure to draw leaves the lambda and is not reported target by
        // target.
        const std::string png = RenderPreviewPng(shape.mesh, picture);
        for (const auto& target : plan[k]) {
          try {
            WriteTarget(target, png, report,
                        std::to_string(picture.width) + "x" + std::to_string(picture.height));
          } catch (const SubjectError& e) {
            report.Error(e.subject(), e.what());
          }
        }
      },
      Workers(options.batch));
}

}  // namespace

void AddPreviewCommand(CLI::App& app, const CommonOptions& common, int& status) {
  auto options = std::make_shared<PreviewCommandOptions>();
  AddWritingCommand(
      app, "preview", "draw a shaded picture (" + FormatList("preview", true) + ")", PreviewHelp,
      options->batch, options->output, false, [&common, &status, options](CLI::App& preview) {
        preview.add_option("--size", options->size)->expected(1)->transform(kPictureSize);
        std::vector<std::string> views;
        // Taken from the table that the help lists, so a view added there is accepted here too.
        for (const auto& view : PreviewViews()) views.emplace_back(view.name);
        preview.add_option("--view", options->view)->expected(1)->transform(Choice(views, "a view"));
        AddJobsOption(preview, options->batch);
        AddBatchFlags(preview, options->batch);
        // `common` and `status` must still exist when parsing runs this.
        preview.callback([&common, &status, options] { status = RunPreview(common, *options); });
      });
}

}  // namespace vortell::tool
