// The CPUs and memory the tool plans a batch with, read from fake /proc and /sys trees: cgroup v1
// and v2, limits on an ancestor cgroup, a container whose cgroup path does not exist below the
// mount, and no limits at all.
#include "Resources.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace blobgauge {
namespace {

// A root folder with the given files (relative path, contents).
struct FakeRoot {
    // The paths are joined to the folder by plain string addition, so they are written without a
    // leading slash: "proc/meminfo" stands for /proc/meminfo. Parent folders are made first
    // because the cgroup files lie several levels deep.
    explicit FakeRoot(const std::vector<std::pair<std::string, std::string>>& files) {
        for (const auto& [path, text] : files) {
            std::filesystem::create_directories(std::filesystem::path(folder.Slashed() + path).parent_path());
            folder.Write(path, text);
        }
    }
    TempFolder folder;
};

// Total, free and available differ, so a result of 8000000 kB can only come from the MemAvailable
// line.
const std::string kMeminfo = "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    8000000 kB\n";

TEST(UsableCpus, AffinityLoweredToTheCgroupQuota) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        int affinity, expected;
    };
    // The quota divided by the period gives the CPUs, rounded up: 250000 / 100000 = 2.5 becomes 3,
    // and 0.5 becomes 1, so that at least one is left. The result is the smaller of that and the
    // affinity, as with 8 against 4. A limit on a parent cgroup counts even when the job's own
    // file says "max", and text that is not a number counts as no limit.
    const Case cases[] = {
        {"no cgroup files", {}, 12, 12},
        {"v2 unlimited", {{"proc/self/cgroup", "0::/job\n"}, {"sys/fs/cgroup/job/cpu.max", "max 100000\n"}}, 12, 12},
        {"v2 quota rounded up", {{"proc/self/cgroup", "0::/job\n"}, {"sys/fs/cgroup/job/cpu.max", "250000 100000\n"}}, 12, 3},
        {"v2 quota above the affinity", {{"proc/self/cgroup", "0::/job\n"}, {"sys/fs/cgroup/job/cpu.max", "800000 100000\n"}}, 4, 4},
        {"v2 quota on an ancestor",
         {{"proc/self/cgroup", "0::/user/job\n"},
          {"sys/fs/cgroup/user/job/cpu.max", "max 100000\n"},
          {"sys/fs/cgroup/user/cpu.max", "200000 100000\n"}},
         12, 2},
        {"v2 below one cpu", {{"proc/self/cgroup", "0::/\n"}, {"sys/fs/cgroup/cpu.max", "50000 100000\n"}}, 8, 1},
        {"v1 quota", {{"proc/self/cgroup", "3:cpu,cpuacct:/docker/abc\n0::/\n"},
                      {"sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "150000\n"},
                      {"sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"}}, 16, 2},
        {"v1 unlimited", {{"proc/self/cgroup", "2:cpu:/\n"},
                          {"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "-1\n"},
                          {"sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}}, 16, 16},
        {"v1 host path missing in the container: the mount's own limit",
         {{"proc/self/cgroup", "1:cpu:/host/path/of/container\n"},
          {"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "400000\n"},
          {"sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}}, 16, 4},
        {"garbage", {{"proc/self/cgroup", "0::/\n"}, {"sys/fs/cgroup/cpu.max", "lots\n"}}, 6, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh root, so files of one case can't leak into the next. The affinity
        // is passed in as well, which makes the result independent of the machine running the
        // test.
        FakeRoot root(c.files);
        EXPECT_EQ(UsableCpus(c.affinity, root.folder.Path()), c.expected);
    }
}

// This call reads the real machine, whose count can't be known here; only the lower bound holds
// everywhere.
TEST(UsableCpus, ThisProcessHasAtLeastOne) { EXPECT_GE(UsableCpus(), 1); }

TEST(AvailableMemory, MeminfoLoweredToWhatTheCgroupLimitLeaves) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::optional<std::uint64_t> expected;
    };
    // The factor is a 64-bit number because the product, 8192000000 bytes, doesn't fit into 32
    // bits.
    const std::uint64_t kib = 1024, meminfo = 8000000 * kib;
    // What a cgroup leaves is its limit minus its usage, 3000000000 - 1000000000 = 2000000000, and
    // the smaller of that and meminfo wins. Usage above the limit must give 0, not an unsigned
    // difference that wraps to a huge number. The v1 limit of the unlimited case is a real number,
    // but so large that meminfo stays smaller. With no usage file the limit counts in full.
    const Case cases[] = {
        {"nothing readable", {}, std::nullopt},
        {"meminfo only", {{"proc/meminfo", kMeminfo}}, meminfo},
        {"v2 limit", {{"proc/meminfo", kMeminfo}, {"proc/self/cgroup", "0::/job\n"},
                      {"sys/fs/cgroup/job/memory.max", "3000000000\n"},
                      {"sys/fs/cgroup/job/memory.current", "1000000000\n"}}, 2000000000},
        {"v2 max", {{"proc/meminfo", kMeminfo}, {"proc/self/cgroup", "0::/job\n"},
                    {"sys/fs/cgroup/job/memory.max", "max\n"}, {"sys/fs/cgroup/job/memory.current", "5\n"}}, meminfo},
        {"v2 over the limit", {{"proc/meminfo", kMeminfo}, {"proc/self/cgroup", "0::/\n"},
                               {"sys/fs/cgroup/memory.max", "100\n"}, {"sys/fs/cgroup/memory.current", "200\n"}}, 0},
        {"v1 limit", {{"proc/meminfo", kMeminfo}, {"proc/self/cgroup", "4:memory:/\n"},
                      {"sys/fs/cgroup/memory/memory.limit_in_bytes", "4000000000\n"},
                      {"sys/fs/cgroup/memory/memory.usage_in_bytes", "500000000\n"}}, 3500000000},
        {"v1 unlimited", {{"proc/meminfo", kMeminfo}, {"proc/self/cgroup", "4:memory:/\n"},
                          {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
                          {"sys/fs/cgroup/memory/memory.usage_in_bytes", "500000000\n"}}, meminfo},
        {"cgroup without meminfo", {{"proc/self/cgroup", "0::/\n"}, {"sys/fs/cgroup/memory.max", "1000\n"}}, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRoot root(c.files);
        // The comparison is between optionals, so "unknown" (nullopt) and "nothing left" (0) are
        // different results.
        EXPECT_EQ(AvailableMemory(root.folder.Path()), c.expected);
    }
}

TEST(ParseMemorySize, SuffixesArePowersOf1024) {
    // A fraction is allowed before the suffix: 1.5g is 1.5 x 2^30 = 3 x 2^29 bytes. Zero, negative
    // numbers, a suffix without a number and an unknown suffix give no value, and neither does
    // 1e30, which is far beyond 64 bits.
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"1000", 1000},
        {"64k", 64 * 1024},
        {"512M", 512ull << 20},
        {"8G", 8ull << 30},
        {"8GB", 8ull << 30},
        {"1.5g", 3ull << 29},
        {"2T", 2ull << 40},
        {" 3M ", 3ull << 20},
        {"0", std::nullopt},
        {"-1G", std::nullopt},
        {"G", std::nullopt},
        {"12X", std::nullopt},
        {"1e30", std::nullopt},
        {"nan", std::nullopt},
        {"", std::nullopt},
    };
    // The text is printed in quotes on failure so that the blanks in " 3M " can be seen.
    for (const auto& [text, expected] : cases) EXPECT_EQ(ParseMemorySize(text), expected) << '"' << text << '"';
}

TEST(MemoryText, PicksAReadableUnit) {
    // The unit is the largest one that the amount reaches: 900 is below 1024 and stays in bytes,
    // and 304 MiB is below one GiB.
    EXPECT_EQ(MemoryText(900), "900 bytes");
    EXPECT_EQ(MemoryText(3ull << 29), "1.5 GiB");
    EXPECT_EQ(MemoryText(304ull << 20), "304 MiB");
}

}  // namespace
}  // namespace blobgauge
