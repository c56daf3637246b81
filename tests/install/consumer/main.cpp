// A host outside the project: draws a small mask, segments it, measures it with the installed
// gauge and its shipped configuration, then measures a PNG file through the installed pipeline,
// and checks the values. Exits 1 on any mismatch.
//
//   consumer SCRATCH_FOLDER     (where the PNG file is written)
//
// TQ_CONFIG_DIR names the folder of the installed MIConfig.cfg, ending with '/'.
#include "TqBlobGauge.h"
#include "TqPipeline.h"

#include <cstdio>
#include <cstring>
#include <string>

#ifndef TQ_CONFIG_DIR
#error "define TQ_CONFIG_DIR as the folder of the installed MIConfig.cfg, ending with '/'"
#endif

namespace {

int failures = 0;

void Expect(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "consumer: expected %s\n", what);
    ++failures;
}

// A 6 x 5 block at (2, 2) of a 10 x 9 mask, with one hole pixel at (4, 4): 29 object pixels.
CTqBImage DrawMask() {
    CTqBImage mask;
    mask.Create(10, 9);
    unsigned char** rows = mask.Get2DData();
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 10; ++x) rows[y][x] = x >= 2 && x < 8 && y >= 2 && y < 7 ? 255 : 0;
    rows[4][4] = 0;
    return mask;
}

// The pipeline from a file: the mask written as a PNG picture, Otsu's threshold, a bound.
void MeasurePngThroughThePipeline(const std::string& folder) {
    CTqBImage mask = DrawMask();
    const std::string png = folder + "/block.png";
    bgio::WritePng(png, mask);

    tqpipe::Settings settings;
    settings.configFolder = TQ_CONFIG_DIR;
    settings.select = {"General_Area,General_HoleCount"};
    settings.bounds = {"General_Area=10:", "Solidity=0.5:"};
    settings.extras = {"Centroid_X"};
    tqpipe::Pipeline pipeline(settings);
    const tqpipe::Result result = pipeline.MeasureFiles({png});

    Expect(result.ReportedCount() == 1, "one reported object through the pipeline");
    // Object No., Label, Area, Holes, then the extras asked for (Centroid_X and, by its bound, Solidity).
    Expect(result.columns.size() == 6, "columns Object No., Label, Area, Holes, Centroid_X, Solidity");
    if (result.columns.size() == 6 && !result.objects.empty()) {
        Expect(result.columns[2].reals[0] == 29, "area 29 through the pipeline");
        Expect(result.columns[3].ints[0] == 1, "one hole through the pipeline");
        Expect(result.columns[4].name == "Centroid_X", "the extra Centroid_X after the items");
        // Columns 2 to 7 minus the hole at 4: (2+3+4+5+6+7) * 5 - 4 = 131 over 29 pixels.
        Expect(result.columns[4].reals[0] == 131.0 / 29.0, "the sub-pixel centroid 131/29");
        Expect(result.columns[5].reals[0] == 29.0 / 30.0, "solidity 29 of a 6 x 5 hull");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2) MeasurePngThroughThePipeline(argv[1]);
    CTqBImage mask = DrawMask();
    CTqSegmentation segmentation;
    Expect(TqSegmentBinaryImage(mask, segmentation) == 1, "the mask to segment");

    CTqBlobGauge gauge;
    gauge.Create(nullptr, TQ_CONFIG_DIR);  // no plug-ins
    gauge.SelectAllMIs(0);
    Expect(gauge.SelectMI("General_Area", 1) == 1, "the item General_Area");
    Expect(gauge.SelectMI("General_HoleCount", 1) == 1, "the item General_HoleCount");
    gauge.SetCalibration(0.5);
    Expect(gauge.Measure(&segmentation, nullptr, nullptr) == 1, "the measure run to succeed");

    const CTqRDataTable& table = gauge.GetResultTable();
    Expect(table.GetRowCount() == 1, "one reported object (the hole is not reported)");
    Expect(table.GetColumnCount() == 3, "columns Object No., Area, Holes");
    if (table.GetRowCount() == 1 && table.GetColumnCount() == 3) {
        // The hole count has no built-in column name: "Holes" comes from the installed MIConfig.cfg.
        Expect(std::strcmp(table.GetColumnName(2), "Holes") == 0, "column \"Holes\" named by MIConfig.cfg");
        const double area = table.GetAt(0, 1)->AsDouble();
        if (area != 29 * 0.25) std::fprintf(stderr, "consumer: area %g\n", area);
        Expect(area == 29 * 0.25, "area 29 pixels times 0.5 squared");
        Expect(table.GetAt(0, 2)->AsInt() == 1, "one hole");
    }
    if (failures) return 1;
    std::printf("consumer: ok\n");
    return 0;
}
