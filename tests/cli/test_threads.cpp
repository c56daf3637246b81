// blobgauge gives the same bytes for every thread count and every number of workers: tables of
// all items and overlay pictures, for images large enough that their row passes split into
// several bands, decoded by both PNG paths (8-bit straight into colour, 16-bit through libpng).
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

TEST_F(Threads, ANegativeThreadCountIsAUsageError) {
    const CliRun run = RunBlobgauge({"measure", folder.Slashed() + "in/s0.png", "--threads", "-1"}, scratch.Path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_THAT(run.err, testing::HasSubstr("--threads"));
}

}  // namespace
