// The memory budget of a batch: what an image is estimated to need from its headers, and
// reservations that wait for room, or for the others to finish when one image exceeds the budget.
#include "Budget.h"
#include "TestSupport.h"
#include "TqImageFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace blobgauge {
namespace {

std::string Picture(const TempFolder& folder, const std::string& name, int width, int height, int channels) {
    CTqImage image;
    image.Create(width, height, channels);
    bgio::WritePng(folder.Slashed() + name, image);
    return folder.Slashed() + name;
}

TEST(MeasureBytes, DecodedFilesPlusTheMeasureBuffersPerPixel) {
    TempFolder folder;
    tqpipe::Files files;
    files.image = Picture(folder, "image.png", 10, 20, 3);
    EXPECT_EQ(MeasureBytes(files), 600 + 200 * kMeasureBytesPerPixel);
    files.labels = Picture(folder, "labels.png", 10, 20, 1);
    files.aoiMask = files.labels;
    EXPECT_EQ(MeasureBytes(files), 600 + 200 + 200 + 200 * kMeasureBytesPerPixel);
    files.mask = folder.Write("broken.png", "not a picture");  // its read fails later, as a data error
    EXPECT_EQ(MeasureBytes(files), 600 + 200 + 200 + 200 * kMeasureBytesPerPixel);
    files.image = folder.Slashed() + "missing.png";
    EXPECT_EQ(MeasureBytes(files), 400u);
}

// Starts a thread that reserves `bytes` and then sets `done`.
std::thread ReserveLater(MemoryBudget& budget, std::uint64_t bytes, std::atomic<bool>& done, bool& alone) {
    return std::thread([&budget, bytes, &done, &alone] {
        alone = budget.Reserve(bytes);
        done = true;
    });
}

TEST(MemoryBudget, WaitsForRoomAndLetsALargeImageRunAlone) {
    MemoryBudget budget(100);
    EXPECT_FALSE(budget.Reserve(60));
    EXPECT_FALSE(budget.Reserve(40));  // exactly full
    std::atomic<bool> done{false};
    bool alone = true;
    std::thread second = ReserveLater(budget, 30, done, alone);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done) << "a reservation beyond the budget did not wait";
    budget.Release(40);
    second.join();
    EXPECT_TRUE(done);
    EXPECT_FALSE(alone);

    // 500 exceeds the budget: it waits until nothing is held, then runs alone.
    std::atomic<bool> bigDone{false};
    bool bigAlone = false;
    std::thread big = ReserveLater(budget, 500, bigDone, bigAlone);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(bigDone);
    budget.Release(60);
    EXPECT_FALSE(bigDone);
    budget.Release(30);
    big.join();
    EXPECT_TRUE(bigAlone);
    budget.Release(500);
    EXPECT_FALSE(budget.Reserve(100));  // everything given back
}

TEST(MemoryBudget, ZeroMeansNoLimit) {
    MemoryBudget budget(0);
    EXPECT_FALSE(budget.Reserve(std::uint64_t(1) << 50));
    EXPECT_FALSE(budget.Reserve(std::uint64_t(1) << 50));
}

}  // namespace
}  // namespace blobgauge
