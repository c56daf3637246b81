// blobgauge gives the same bytes for every thread count and every number of workers: tables of
// all items and overlay pictures, for images large enough that their row passes split into
// several bands, decoded by both PNG paths (8-bit straight into colour, 16-bit through libpng);
// and the same tables whichever way an 8-bit image is decoded and thresholded.
#include "CliRunner.h"
#include "TestSupport.h"
#include "TqImageFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Blobs of varied shape (some with holes) on a background whose colour varies from pixel to
// pixel, so that every density item and Otsu's threshold see varied values.
CTqImage Scene(int width, int height, int seed) {
    CTqImage image;
    image.Create(width, height, 3);
    for (int y = 0; y < height; ++y) {
        unsigned char* row = image.Get2DData()[y];
        for (int x = 0; x < width; ++x) {
            const int cx = x % 37 - 18, cy = (y + seed) % 29 - 14, d = cx * cx + cy * cy;
            const bool blob = d < 120 + (x / 37 + y / 29 + seed) % 5 * 20 && !((x / 37 + y / 29) % 3 == 0 && d < 30);
            for (int c = 0; c < 3; ++c) {
                const int noise = (x * 7 + y * 13 + c * 31 + seed) % 23;
                row[3 * x + c] = static_cast<unsigned char>(blob ? 150 + noise * (c + 1) % 100 : 20 + noise);
            }
        }
    }
    return image;
}

// The same scene as 16-bit grey PGM (read by the generic path).
std::string GreyPgm16(const CTqImage& image) {
    std::string bytes = "P5 " + std::to_string(image.GetWidth()) + " " + std::to_string(image.GetHeight()) + " 65535\n";
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x) {
            const unsigned v = image.Get2DData()[y][3 * x + 1] * 257u + static_cast<unsigned>(x % 200);
            bytes += static_cast<char>(v >> 8);
            bytes += static_cast<char>(v & 0xff);
        }
    return bytes;
}

class Threads : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(folder.Slashed() + "in");
        for (int k = 0; k < 5; ++k) bgio::WritePng(folder.Slashed() + "in/s" + std::to_string(k) + ".png", Scene(700 + 9 * k, 420, k));
        folder.Write("in/grey16.pgm", GreyPgm16(Scene(640, 400, 9)));
    }
    CliRun Run(const std::vector<std::string>& extra, const std::string& overlays) {
        std::vector<std::string> args = {"measure", folder.Slashed() + "in", "--format", "csv", "--overlay-dir",
                                         folder.Slashed() + overlays};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunBlobgauge(args, scratch.Path());
    }
    TempFolder folder, scratch;
};

TEST_F(Threads, TablesAndOverlaysAreTheSameForEveryThreadCountAndWorkerCount) {
    const CliRun reference = Run({"--threads", "1", "--jobs", "1"}, "o-1-1");
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    ASSERT_GT(reference.out.size(), 10000u);  // hundreds of objects, all items
    const std::vector<std::string> images = {"s0", "s1", "s2", "s3", "s4", "grey16"};
    for (const auto& [threads, jobs] : std::vector<std::pair<const char*, const char*>>{{"4", "1"}, {"0", "1"}, {"1", "3"}, {"3", "4"}}) {
        SCOPED_TRACE(std::string("--threads ") + threads + " --jobs " + jobs);
        const std::string overlays = std::string("o-") + threads + "-" + jobs;
        const CliRun run = Run({"--threads", threads, "--jobs", jobs}, overlays);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(run.out == reference.out);
        for (const std::string& image : images)
            EXPECT_TRUE(ReadWhole(folder.Slashed() + overlays + "/" + image + ".png") ==
                        ReadWhole(folder.Slashed() + "o-1-1/" + image + ".png"))
                << image;
    }
}

// An 8-bit PNG goes straight into the colour image and is thresholded there; the same pixels as a
// PPM take the raster's way. Every threshold (rounded, beyond either end, Otsu's) and both
// polarities give the same table.
TEST_F(Threads, DirectAndRasterDecodingThresholdAlike) {
    CTqImage scene = Scene(300, 200, 4);
    for (int x = 0; x < 3 * 300; ++x) {  // intensities 0 and 255 at the ends of the scale
        scene.Get2DData()[0][x] = 0;
        scene.Get2DData()[199][x] = 255;
    }
    bgio::WritePng(folder.Slashed() + "one.png", scene);
    std::string ppm = "P6 300 200 255\n";
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            for (int c = 2; c >= 0; --c) ppm += static_cast<char>(scene.Get2DData()[y][3 * x + c]);
    folder.Write("one.ppm", ppm);
    for (const char* threshold : {"", "-3", "-0.5", "0.5", "20.5", "99.5", "254.5", "255", "300"}) {
        for (bool dark : {false, true}) {
            SCOPED_TRACE(std::string("threshold ") + threshold + (dark ? " dark" : ""));
            std::vector<std::string> options = {"--format", "csv"};
            if (*threshold) options.insert(options.end(), {"--threshold", threshold});
            if (dark) options.push_back("--dark");
            std::vector<std::string> png = {"measure", folder.Slashed() + "one.png"}, raster = {"measure", folder.Slashed() + "one.ppm"};
            png.insert(png.end(), options.begin(), options.end());
            raster.insert(raster.end(), options.begin(), options.end());
            const CliRun a = RunBlobgauge(png, scratch.Path()), b = RunBlobgauge(raster, scratch.Path());
            EXPECT_EQ(a.exitCode, b.exitCode);
            EXPECT_TRUE(a.out == b.out);
        }
    }
}

TEST_F(Threads, ANegativeThreadCountIsAUsageError) {
    const CliRun run = RunBlobgauge({"measure", folder.Slashed() + "in/s0.png", "--threads", "-1"}, scratch.Path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_THAT(run.err, testing::HasSubstr("--threads"));
}

}  // namespace
