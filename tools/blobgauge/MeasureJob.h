// One measurement: an image file read, segmented, measured by a configured gauge and copied into
// an ImageResult. Settings come from the command line; everything that can be checked without
// reading an image is checked by ConfigureGauge, so usage errors come before any data is read.
#pragma once

#include "Results.h"
#include "TqBlobGauge.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace blobgauge {

struct MeasureSettings {
    // Segmentation: Otsu's threshold on the intensity by default.
    bool dark = false;
    std::optional<int> threshold;
    std::string maskFile, labelsFile;
    bool excludeBorder = false;
    std::optional<CRect> aoiRect;
    std::string aoiMaskFile;
    // Gauge
    double calibration = 1.0;
    std::string configFolder;                 // ends with '/'; empty: no configuration file
    std::optional<std::string> pluginFolder;  // ends with '/'; none: no plug-ins are loaded
    std::vector<std::string> select, deselect;
    std::vector<std::string> bounds;  // "ITEM=LOW:HIGH" as given
    // Input limits
    std::uint64_t maxImageBytes = std::uint64_t(1) << 30;
};

// Creates the gauge with the configuration and plug-in folders, names unnamed columns after their
// items, and applies selections and bounds. Throws UsageError naming the offending argument.
void ConfigureGauge(CTqBlobGauge& gauge, const MeasureSettings& settings);

// Measures `imagePath` with a gauge that ConfigureGauge prepared and, when `overlayPath` is not
// empty, writes the overlay picture there. Throws DataError (or the image reader's ImageError)
// when a file cannot be read or written, or the images do not fit together.
ImageResult MeasureImage(CTqBlobGauge& gauge, const std::string& imagePath, const MeasureSettings& settings,
                         const std::string& overlayPath = "");

}  // namespace blobgauge
