#include "MeasureJob.h"

#include "Errors.h"
#include "Overlay.h"
#include "Values.h"
#include "io/ImageFiles.h"

#include <climits>
#include <cmath>
#include <strings.h>

namespace blobgauge {

namespace {

bool SameNameIgnoringCase(const char* a, const std::string& b) { return strcasecmp(a, b.c_str()) == 0; }

// The items an item name or a group name stands for; throws UsageError for an unknown name.
std::vector<CTqSegMIBase*> ItemsNamed(CTqBlobGauge& gauge, const std::string& name, const char* option) {
    if (CTqSegMIBase* item = gauge.GetMI(name.c_str())) return {item};
    std::vector<CTqSegMIBase*> group;
    for (int k = 0; k < gauge.GetMICount(); ++k)
        if (SameNameIgnoringCase(gauge.GetMI(k)->GetGroupName(), name)) group.push_back(gauge.GetMI(k));
    if (group.empty())
        throw UsageError(std::string(option) + ": unknown item or group \"" + name + "\" (see 'blobgauge items')");
    return group;
}

void SelectNamed(CTqBlobGauge& gauge, const std::vector<std::string>& lists, int select, const char* option) {
    for (const std::string& list : lists)
        for (const std::string& name : Split(list, ','))
            for (CTqSegMIBase* item : ItemsNamed(gauge, std::string(Trim(name)), option)) item->SetSelect(select);
}

// Whether `text` is a valid bound for an item of `type` (empty means no bound).
bool IsBoundText(const std::string& text, TQT_RDataType type) {
    if (text.empty()) return true;
    switch (type) {
        case TQT_RDT_INT: {
            const auto v = ParseInteger(text);
            return v && *v >= INT_MIN && *v <= INT_MAX;
        }
        case TQT_RDT_POINT: return ParsePoint(text).has_value();
        default: {
            const auto v = ParseDouble(text);
            return v && !std::isnan(*v);
        }
    }
}

void ApplyBound(CTqBlobGauge& gauge, const std::string& bound) {
    const std::string context = "--bound \"" + bound + "\"";
    const std::size_t equals = bound.find('=');
    if (equals == std::string::npos) throw UsageError(context + ": expected ITEM=LOW:HIGH");
    const std::string name(Trim(std::string_view(bound).substr(0, equals)));
    const std::vector<std::string> sides = Split(std::string_view(bound).substr(equals + 1), ':');
    if (sides.size() != 2) throw UsageError(context + ": expected ITEM=LOW:HIGH");
    CTqSegMIBase* item = gauge.GetMI(name.c_str());
    if (!item) throw UsageError(context + ": unknown item \"" + name + "\" (see 'blobgauge items')");
    const std::string lower(Trim(sides[0])), upper(Trim(sides[1]));
    for (const std::string& side : {lower, upper})
        if (!IsBoundText(side, item->GetDataType()))
            throw UsageError(context + ": \"" + side + "\" is not a bound for " +
                             (item->GetDataType() == TQT_RDT_POINT ? "a point item (x,y)" : "this item"));
    item->SetBound(lower.empty() ? "-" : lower.c_str(), upper.empty() ? "-" : upper.c_str());
}

bgio::Raster ReadRaster(const std::string& path, const MeasureSettings& settings) {
    return bgio::ReadImage(path, bgio::ReadLimits{settings.maxImageBytes});
}

void RequireSize(const bgio::Raster& raster, const CTqImage& image, const std::string& path, const char* what) {
    if (raster.width != image.GetWidth() || raster.height != image.GetHeight())
        throw DataError(path + ": " + what + " of " + std::to_string(raster.width) + " x " +
                        std::to_string(raster.height) + " pixels does not match the image of " +
                        std::to_string(image.GetWidth()) + " x " + std::to_string(image.GetHeight()));
}

void Segment(const std::string& imagePath, const CTqImage& hsi, const MeasureSettings& settings,
             CTqSegmentation& segmentation) {
    TqSegmentationOptions options;
    options.excludeBorder = settings.excludeBorder;
    if (settings.aoiRect) {
        options.hasAOIRect = true;
        options.aoiRect = *settings.aoiRect;
    }
    CTqBImage aoiMask;
    if (!settings.aoiMaskFile.empty()) {
        const bgio::Raster raster = ReadRaster(settings.aoiMaskFile, settings);
        RequireSize(raster, hsi, settings.aoiMaskFile, "area-of-interest mask");
        aoiMask = bgio::ToMask(raster);
        options.aoiMask = &aoiMask;
    }
    int built = 0;
    if (!settings.labelsFile.empty()) {
        const bgio::Raster raster = ReadRaster(settings.labelsFile, settings);
        RequireSize(raster, hsi, settings.labelsFile, "label image");
        built = segmentation.CreateFromLabels(bgio::ToLabels(raster), options);
    } else if (!settings.maskFile.empty()) {
        const bgio::Raster raster = ReadRaster(settings.maskFile, settings);
        RequireSize(raster, hsi, settings.maskFile, "mask");
        built = segmentation.CreateFromMask(bgio::ToMask(raster), options);
    } else {
        const int t = settings.threshold ? *settings.threshold : bgio::OtsuThreshold(hsi);
        built = segmentation.CreateFromMask(bgio::ThresholdMask(hsi, t, settings.dark), options);
    }
    if (!built) throw DataError(imagePath + ": cannot segment the image (too many objects, or out of memory)");
}

}  // namespace

void ConfigureGauge(CTqBlobGauge& gauge, const MeasureSettings& settings) {
    gauge.Create(settings.pluginFolder ? settings.pluginFolder->c_str() : nullptr,
                 settings.configFolder.empty() ? nullptr : settings.configFolder.c_str());
    for (int k = 0; k < gauge.GetMICount(); ++k) {
        CTqSegMIBase* item = gauge.GetMI(k);
        if (*item->GetDispName() == '\0') item->SetDispName(item->GetItemName());
    }
    gauge.SetCalibration(settings.calibration);
    if (!settings.select.empty()) {
        gauge.SelectAllMIs(0);
        SelectNamed(gauge, settings.select, 1, "--select");
    }
    SelectNamed(gauge, settings.deselect, 0, "--deselect");
    for (const std::string& bound : settings.bounds) ApplyBound(gauge, bound);
}

ImageResult MeasureImage(CTqBlobGauge& gauge, const std::string& imagePath, const MeasureSettings& settings,
                         const std::string& overlayPath) {
    const bgio::Raster raster = ReadRaster(imagePath, settings);
    CTqImage colour = bgio::ToColour(raster);
    CTqImage hsi = bgio::ToHSI(colour);
    CTqSegmentation segmentation;
    Segment(imagePath, hsi, settings, segmentation);
    gauge.Measure(&segmentation, &colour, &hsi);

    ImageResult result;
    result.imageName = imagePath;
    result.width = colour.GetWidth();
    result.height = colour.GetHeight();
    result.calibration = gauge.GetCalibration();
    result.aoiPixels = gauge.GetAOIPixelCount();
    CopyTable(gauge.GetResultTable(), result);
    if (!overlayPath.empty()) bgio::WritePng(overlayPath, DrawOverlay(colour, CollectOverlay(gauge, segmentation)));
    return result;
}

}  // namespace blobgauge
