// A small host: draws a few blobs (a square, a ring with a hole, a disc and a bar), segments the
// picture, measures every blob and prints the result table.
//
//   measure_example [configFolder/]
//
// The gauge reads "MIConfig.cfg" of the configuration folder (groups, column names); without a
// folder it looks in the current one.
#include "TqBlobGauge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void Fill(CTqBImage& image, int left, int top, int right, int bottom, unsigned char value) {
    unsigned char** rows = image.Get2DData();
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) rows[y][x] = value;
}

void Disc(CTqBImage& image, int cx, int cy, double r) {
    unsigned char** rows = image.Get2DData();
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            if (std::hypot(x - cx, y - cy) <= r) rows[y][x] = 255;
}

CTqBImage DrawScene() {
    CTqBImage image;
    image.Create(64, 40);
    Fill(image, 4, 4, 14, 14, 255);    // a 10 x 10 square
    Fill(image, 20, 4, 36, 20, 255);   // a 16 x 16 ring ...
    Fill(image, 24, 8, 32, 16, 0);     // ... with an 8 x 8 hole
    Disc(image, 50, 12, 7.0);          // a disc of radius 7
    Fill(image, 6, 28, 58, 32, 255);   // a 52 x 4 bar
    return image;
}

void PrintTable(CTqRDataTable& table) {
    std::vector<int> width;
    for (int c = 0; c < table.GetColumnCount(); ++c) {
        width.push_back(std::max<int>(9, static_cast<int>(std::strlen(table.GetColumnName(c)))) + 2);
        std::printf("%*s", width[c], table.GetColumnName(c));
    }
    std::printf("\n");
    for (int r = 0; r < table.GetRowCount(); ++r) {
        for (int c = 0; c < table.GetColumnCount(); ++c) {
            const CTqRData* cell = table.GetAt(r, c);
            if (cell->GetType() == TQT_RDT_DOUBLE) std::printf("%*.3f", width[c], cell->AsDouble());
            else std::printf("%*d", width[c], cell->AsInt());
        }
        std::printf("\n");
    }
}

// Items that no configuration named get their item name as column name.
void NameUnnamedColumns(CTqBlobGauge& gauge) {
    for (int k = 0; k < gauge.GetMICount(); ++k) {
        CTqSegMIBase* item = gauge.GetMI(k);
        if (*item->GetDispName() == '\0') item->SetDispName(item->GetItemName());
    }
}

}  // namespace

int main(int argc, char** argv) {
    CTqBImage picture = DrawScene();
    CTqSegmentation segmentation;
    if (!TqSegmentBinaryImage(picture, segmentation)) {
        std::fprintf(stderr, "segmentation failed\n");
        return 1;
    }

    CTqBlobGauge gauge;
    gauge.Create("", argc > 1 ? argv[1] : "");
    NameUnnamedColumns(gauge);
    gauge.SelectAllMIs(0);
    for (const char* name : {"General_Area", "General_HoleCount", "General_AreaWithHole", "General_Perimeter",
                             "General_Compactness", "General_Roundness", "General_GravityCenter",
                             "Dia_DiameterMax", "Dia_DMaxAngle", "Rad_RadiusMin", "MER_Ratio", "GA_PerArea"})
        gauge.SelectMI(name, 1);
    gauge.SetCalibration(1.0);
    gauge.Measure(&segmentation, nullptr, nullptr);

    std::printf("%d objects (%d holes), %d reported, area of interest %d pixels\n\n",
                segmentation.GetObjectCount(), segmentation.GetTotalCount() - segmentation.GetObjectCount(),
                gauge.GetResultTable().GetRowCount(), gauge.GetAOIPixelCount());
    PrintTable(gauge.GetResultTable());
    return 0;
}
