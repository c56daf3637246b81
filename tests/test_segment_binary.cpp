// Tests of TqSegmentBinaryImage: labels and numbering, holes and the containment tree, per-object
// statistics, outer contours, the area of interest and the error returns.
#include "InlineImage.h"
#include "TqImaging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <ostream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

void PrintTo(const CPoint& p, std::ostream* os) { *os << "(" << p.x << "," << p.y << ")"; }
void PrintTo(const CRect& r, std::ostream* os) {
    *os << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
}

namespace {

using Picture = std::vector<std::string>;
using Pixel = std::pair<int, int>;  // (x, y)

bool IsForeground(char c) { return c != '.' && c != ' '; }

std::vector<CPoint> BoundaryOf(const CTqSegObject& object) {
    if (!object.m_pBoundaryPoints || object.m_nBoundaryCount <= 0) return {};
    return std::vector<CPoint>(object.m_pBoundaryPoints, object.m_pBoundaryPoints + object.m_nBoundaryCount);
}

std::vector<unsigned> ChildrenOf(const CTqSegObject& object) {
    std::vector<unsigned> children;
    for (int i = 0; i < object.m_arrChildID.GetSize(); ++i) children.push_back(object.m_arrChildID[i]);
    std::sort(children.begin(), children.end());
    return children;
}

std::uint32_t LabelAt(const CTqDWImage& labels, int x, int y) {
    // Outside the image is outer background.
    if (x < 0 || y < 0 || x >= labels.GetWidth() || y >= labels.GetHeight()) return 0;
    return labels.GetRow(y)[x];
}

// Checks the contour of object `index`: it starts and ends at the first pixel, steps to an 8-neighbour
// each time, stays on the object, runs clockwise on screen (non-negative signed area with rows
// growing downward), never takes the same step twice (each border traced once), and visits exactly
// the object's pixels that touch, 4-wise, the part of the outside that surrounds it.
void ExpectContour(CTqSegmentation& seg, int index) {
    SCOPED_TRACE("contour of object " + std::to_string(index));
    const CTqDWImage& labels = seg.GetLabel().GetIndexImage();
    const CTqSegObject& object = *seg.GetSO(index);
    const auto id = static_cast<std::uint32_t>(object.m_nID);
    const std::vector<CPoint> chain = BoundaryOf(object);
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(object.m_ptTL, chain.front());
    if (object.GetPixelCount() == 1) {
        EXPECT_EQ(1u, chain.size());
        return;
    }
    ASSERT_GE(chain.size(), 3u);
    EXPECT_EQ(chain.front(), chain.back());

    // Work in the object's rectangle with a one-pixel frame around it (box coordinates).
    const CRect& r = object.m_rcMER;
    const int bw = static_cast<int>(r.Width()) + 2;
    const int bh = static_cast<int>(r.Height()) + 2;
    auto at = [&](int bx, int by) { return static_cast<std::size_t>(by) * bw + bx; };
    auto inObject = [&](int bx, int by) { return LabelAt(labels, r.left + bx - 1, r.top + by - 1) == id; };

    std::vector<unsigned char> stepsFrom(static_cast<std::size_t>(bw) * bh, 0);  // one bit per direction
    std::vector<char> visited(stepsFrom.size(), 0);
    std::int64_t twiceArea = 0;
    for (std::size_t k = 0; k < chain.size(); ++k) {
        const CPoint& a = chain[k];
        ASSERT_EQ(id, LabelAt(labels, a.x, a.y)) << "point " << k << " off the object";
        const int bx = a.x - r.left + 1, by = a.y - r.top + 1;
        visited[at(bx, by)] = 1;
        if (k + 1 == chain.size()) break;
        const CPoint& b = chain[k + 1];
        const int dx = b.x - a.x, dy = b.y - a.y;
        ASSERT_EQ(1, std::max(std::abs(dx), std::abs(dy))) << "step " << k << " not 8-adjacent";
        const int direction = (dy + 1) * 3 + (dx + 1);  // 0..8 without the centre, 4
        const auto bit = static_cast<unsigned char>(1u << (direction > 4 ? direction - 1 : direction));
        ASSERT_FALSE(stepsFrom[at(bx, by)] & bit) << "step " << k << " taken twice";
        stepsFrom[at(bx, by)] |= bit;
        twiceArea += std::int64_t{a.x} * b.y - std::int64_t{b.x} * a.y;
    }
    EXPECT_GE(twiceArea, 0) << "contour runs counter-clockwise";

    // The outside that surrounds the object: what the frame reaches 4-wise without crossing it.
    // The contour visits exactly the object's pixels that touch it 4-wise.
    std::vector<char> reached(stepsFrom.size(), 0);
    std::vector<Pixel> stack;
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx)
            if (bx == 0 || by == 0 || bx == bw - 1 || by == bh - 1) {
                reached[at(bx, by)] = 1;
                stack.push_back({bx, by});
            }
    while (!stack.empty()) {
        const auto [bx, by] = stack.back();
        stack.pop_back();
        const Pixel next[4] = {{bx - 1, by}, {bx + 1, by}, {bx, by - 1}, {bx, by + 1}};
        for (const auto& [nx, ny] : next) {
            if (nx < 0 || ny < 0 || nx >= bw || ny >= bh || reached[at(nx, ny)] || inObject(nx, ny)) continue;
            reached[at(nx, ny)] = 1;
            stack.push_back({nx, ny});
        }
    }
    for (int by = 1; by < bh - 1; ++by)
        for (int bx = 1; bx < bw - 1; ++bx) {
            const bool border = inObject(bx, by) && (reached[at(bx - 1, by)] || reached[at(bx + 1, by)] ||
                                                     reached[at(bx, by - 1)] || reached[at(bx, by + 1)]);
            ASSERT_EQ(border, visited[at(bx, by)] != 0)
                << "pixel " << r.left + bx - 1 << "," << r.top + by - 1 << (border ? " missed" : " visited");
        }
}

// Checks a segmentation of `picture` against its label image by brute force: area of interest,
// numbering, foreground/background classes, pixel counts, rectangles, first pixels, the
// parent/child links and every contour.
void ExpectConsistent(const Picture& picture, CTqSegmentation& seg) {
    const int width = static_cast<int>(picture.at(0).size());
    const int height = static_cast<int>(picture.size());
    const CTqDWImage& labels = seg.GetLabel().GetIndexImage();
    ASSERT_EQ(width, labels.GetWidth());
    ASSERT_EQ(height, labels.GetHeight());
    EXPECT_EQ(CRect(0, 0, width, height), seg.GetAOIRect());
    CTqBImage& mask = seg.GetAOIMask();
    ASSERT_EQ(width, mask.GetWidth());
    ASSERT_EQ(height, mask.GetHeight());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) ASSERT_EQ(255, mask.Get2DData()[y][x]) << "mask at " << x << "," << y;

    const int total = seg.GetTotalCount();
    const int regions = seg.GetObjectCount();
    ASSERT_GE(regions, 0);
    ASSERT_LE(regions, total);

    struct Seen {
        std::int64_t count = 0;
        int minX = INT_MAX, minY = INT_MAX, maxX = -1, maxY = -1;
        CPoint first;
    };
    std::vector<Seen> seen(static_cast<std::size_t>(total) + 1);
    const auto regionLabels = static_cast<std::uint32_t>(regions);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t l = labels.GetRow(y)[x];
            ASSERT_LE(l, static_cast<std::uint32_t>(total)) << "at " << x << "," << y;
            if (IsForeground(picture[y][x]))
                ASSERT_TRUE(l >= 1 && l <= regionLabels) << "foreground at " << x << "," << y;
            else
                ASSERT_TRUE(l == 0 || l > regionLabels) << "background at " << x << "," << y;
            Seen& s = seen[l];
            if (s.count++ == 0) s.first = CPoint(x, y);
            s.minX = std::min(s.minX, x);
            s.minY = std::min(s.minY, y);
            s.maxX = std::max(s.maxX, x);
            s.maxY = std::max(s.maxY, y);
        }
    }

    for (int i = 0; i < total; ++i) {
        SCOPED_TRACE("object " + std::to_string(i));
        const CTqSegObject& object = *seg.GetSO(i);
        const Seen& s = seen[static_cast<std::size_t>(i) + 1];
        const bool hole = i >= regions;
        EXPECT_EQ(i + 1, object.m_nID);
        EXPECT_EQ(i + 1, object.m_nObjectNumber);
        EXPECT_EQ(hole ? 0 : 255, object.m_byObjectValue);
        ASSERT_GT(s.count, 0) << "object has no pixels in the label image";
        EXPECT_EQ(s.count, object.GetPixelCount());
        EXPECT_EQ(CRect(s.minX, s.minY, s.maxX + 1, s.maxY + 1), object.m_rcMER);
        EXPECT_EQ(s.first, object.m_ptTL);
        if (hole) {
            EXPECT_TRUE(s.minX > 0 && s.minY > 0 && s.maxX < width - 1 && s.maxY < height - 1)
                << "hole on the border";
        }

        // Regions and holes alternate down the tree; a hole always lies inside a region.
        const int parent = object.m_nParentID;
        ASSERT_GE(parent, hole ? 0 : -1);
        ASSERT_LT(parent, total);
        if (parent >= 0) {
            EXPECT_EQ(!hole, parent >= regions) << "parent of the same kind";
        }
        std::vector<unsigned> expectedChildren;
        for (int j = 0; j < total; ++j)
            if (seg.GetSO(j)->m_nParentID == i) expectedChildren.push_back(static_cast<unsigned>(j));
        EXPECT_EQ(expectedChildren, ChildrenOf(object));

        ExpectContour(seg, i);
    }
}

// ---------------------------------------------------------------------------------------------
// Labels, numbering and the tree, picture by picture

struct LabelCase {
    const char* name;
    Picture picture;
    Picture labels;         // expected label image
    int regions;            // expected GetObjectCount()
    std::vector<int> parents;  // expected m_nParentID by position; its size is the total count
};

template <class CASE>
std::string CaseName(const ::testing::TestParamInfo<CASE>& info) {
    return info.param.name;
}

void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

class SegmentPicture : public ::testing::TestWithParam<LabelCase> {};

TEST_P(SegmentPicture, LabelsObjectsAndTree) {
    const LabelCase& c = GetParam();
    CTqSegmentation seg;
    ASSERT_EQ(1, TqSegmentBinaryImage(MakeBinary(c.picture), seg));
    EXPECT_EQ(c.labels, LabelPicture(seg.GetLabel().GetIndexImage()));
    EXPECT_EQ(c.regions, seg.GetObjectCount());
    ASSERT_EQ(static_cast<int>(c.parents.size()), seg.GetTotalCount());
    for (int i = 0; i < seg.GetTotalCount(); ++i)
        EXPECT_EQ(c.parents[i], seg.GetSO(i)->m_nParentID) << "object " << i;
    ExpectConsistent(c.picture, seg);
}

const LabelCase kLabelCases[] = {
    {"SinglePixel", {"...", ".#.", "..."}, {"...", ".1.", "..."}, 1, {-1}},
    {"AllForeground", {"###", "###"}, {"111", "111"}, 1, {-1}},
    {"AllBackground", {"....", "...."}, {"....", "...."}, 0, {}},
    {"DiagonalLineIsOneRegion", {"#...", ".#..", "..#.", "...#"}, {"1...", ".1..", "..1.", "...1"}, 1, {-1}},
    {"AntiDiagonalLineIsOneRegion", {"...#", "..#.", ".#..", "#..."}, {"...1", "..1.", ".1..", "1..."}, 1, {-1}},
    // The pixel at (1,1) joins its NE and W neighbours, which met nowhere before.
    {"NortheastMeetsWest", {"..#", "##."}, {"..1", "11."}, 1, {-1}},
    {"ColumnGapSeparates", {"#.#", "#.#"}, {"1.2", "1.2"}, 2, {-1, -1}},
    // Numbered by first pixel, not by leftmost pixel or by the order the pieces were met.
    {"OrderedByFirstPixel", {"..#", "#.#"}, {"..1", "2.1"}, 2, {-1, -1}},
    {"MergedArmsKeepFirstPixelOrder", {"..#.#", "#.#.#", "###.#"}, {"..1.2", "1.1.2", "111.2"}, 2, {-1, -1}},
    // Two pieces meeting only at corners are one region; the background pixel they enclose is a
    // hole, since background connects only 4-wise.
    {"CornerContactsEncloseHole", {"##.", "#.#", ".##"}, {"11.", "121", ".11"}, 1, {-1, 0}},
    {"FourWiseGapOpensBackground", {"##.", "#..", ".##"}, {"11.", "1..", ".11"}, 1, {-1}},
    {"RingWithHole", {".....", ".###.", ".#.#.", ".###.", "....."},
     {".....", ".111.", ".121.", ".111.", "....."}, 1, {-1, 0}},
    {"DiamondRingHasPlusShapedHole", {"..#..", ".#.#.", "#...#", ".#.#.", "..#.."},
     {"..1..", ".121.", "12221", ".121.", "..1.."}, 1, {-1, 0}},
    {"HolesTouchingAtCornersAreTwo", {"####", "#.##", "##.#", "####"}, {"1111", "1211", "1131", "1111"}, 1,
     {-1, 0, 0}},
    {"CheckerboardInteriorPixelsAreHoles", {"#.#.#", ".#.#.", "#.#.#", ".#.#.", "#.#.#"},
     {"1.1.1", ".121.", "13141", ".151.", "1.1.1"}, 1, {-1, 0, 0, 0, 0}},
    // The second region's hole starts on an earlier row than the first region's hole.
    {"HolesInRasterOrderAfterAllRegions", {"###.###", "###.#.#", "###.###", "#.#....", "###...."},
     {"111.222", "111.232", "111.222", "141....", "111...."}, 2, {-1, -1, 1, 0}},
    {"IslandInsideHole", {"#######", "#.....#", "#.###.#", "#.#.#.#", "#.###.#", "#.....#", "#######"},
     {"1111111", "1333331", "1322231", "1324231", "1322231", "1333331", "1111111"}, 2, {-1, 2, 0, 1}},
    {"OpenToBottomIsNoHole", {"###", "#.#", "#.#"}, {"111", "1.1", "1.1"}, 1, {-1}},
    {"OpenToRightIsNoHole", {"####", "#...", "####"}, {"1111", "1...", "1111"}, 1, {-1}},
    {"OpenToLeftIsNoHole", {"####", "...#", "####"}, {"1111", "...1", "1111"}, 1, {-1}},
    // The enclosed-looking background reaches the border only at its last pixel, so the region
    // inside it lies in the outer background.
    {"BorderReachedAtLastPixel", {"#####", "#...#", "#.#.#", "#.#.."},
     {"11111", "1...1", "1.2.1", "1.2.."}, 2, {-1, -1}},
    {"LineSplitsBackground", {"..#..", "..#..", "..#.."}, {"..1..", "..1..", "..1.."}, 1, {-1}},
    {"SingleRow", {"##.#..#"}, {"11.2..3"}, 3, {-1, -1, -1}},
    {"SingleColumn", {"#", "#", ".", "#"}, {"1", "1", ".", "2"}, 2, {-1, -1}},
};

INSTANTIATE_TEST_SUITE_P(Pictures, SegmentPicture, ::testing::ValuesIn(kLabelCases), CaseName<LabelCase>);

TEST(SegmentBinary, NestedChildrenArePositions) {
    // Positions: 0 outer ring, 1 inner ring, 2 the hole between them, 3 the hole of the inner ring.
    CTqSegmentation seg;
    ASSERT_EQ(1, TqSegmentBinaryImage(MakeBinary({"#######", "#.....#", "#.###.#", "#.#.#.#", "#.###.#",
                                                  "#.....#", "#######"}),
                                      seg));
    ASSERT_EQ(4, seg.GetTotalCount());
    EXPECT_EQ(2, seg.GetObjectCount());
    EXPECT_EQ(std::vector<unsigned>{2}, ChildrenOf(*seg.GetSO(0)));
    EXPECT_EQ(std::vector<unsigned>{3}, ChildrenOf(*seg.GetSO(1)));
    EXPECT_EQ(std::vector<unsigned>{1}, ChildrenOf(*seg.GetSO(2)));  // the hole's island
    EXPECT_TRUE(ChildrenOf(*seg.GetSO(3)).empty());
    EXPECT_EQ(255, seg.GetSO(1)->m_byObjectValue);
    EXPECT_EQ(0, seg.GetSO(2)->m_byObjectValue);
    EXPECT_EQ(16, seg.GetSO(2)->GetPixelCount());
    EXPECT_EQ(CRect(1, 1, 6, 6), seg.GetSO(2)->m_rcMER);
}

// ---------------------------------------------------------------------------------------------
// Statistics and contours

TEST(SegmentBinary, StatisticsOfRegionAndHole) {
    const Picture picture = {"...##..", ".#####.", ".#...#.", ".#####."};
    CTqSegmentation seg;
    ASSERT_EQ(1, TqSegmentBinaryImage(MakeBinary(picture), seg));
    ASSERT_EQ(2, seg.GetTotalCount());
    const CTqSegObject& region = *seg.GetSO(0);
    EXPECT_EQ(14, region.GetPixelCount());
    EXPECT_EQ(CRect(1, 0, 6, 4), region.m_rcMER);
    EXPECT_EQ(CPoint(3, 0), region.m_ptTL);  // first pixel, not the rectangle's corner
    const CTqSegObject& hole = *seg.GetSO(1);
    EXPECT_EQ(3, hole.GetPixelCount());
    EXPECT_EQ(CRect(2, 2, 5, 3), hole.m_rcMER);
    EXPECT_EQ(CPoint(2, 2), hole.m_ptTL);
    ExpectConsistent(picture, seg);
}

struct ContourCase {
    const char* name;
    Picture picture;
    int object;
    std::vector<CPoint> chain;
};

void PrintTo(const ContourCase& c, std::ostream* os) { *os << c.name; }

class SegmentContour : public ::testing::TestWithParam<ContourCase> {};

TEST_P(SegmentContour, TracedClockwiseFromFirstPixel) {
    const ContourCase& c = GetParam();
    CTqSegmentation seg;
    ASSERT_EQ(1, TqSegmentBinaryImage(MakeBinary(c.picture), seg));
    ASSERT_LT(c.object, seg.GetTotalCount());
    EXPECT_EQ(c.chain, BoundaryOf(*seg.GetSO(c.object)));
    EXPECT_EQ(static_cast<int>(c.chain.size()), seg.GetSO(c.object)->m_nBoundaryCount);
    ExpectConsistent(c.picture, seg);
}

const ContourCase kContourCases[] = {
    {"SinglePixel", {"...", ".#.", "..."}, 0, {{1, 1}}},
    {"HorizontalPair", {"##"}, 0, {{0, 0}, {1, 0}, {0, 0}}},
    {"FilledRectangle", {".....", ".###.", ".###.", "....."}, 0,
     {{1, 1}, {2, 1}, {3, 1}, {3, 2}, {2, 2}, {1, 2}, {1, 1}}},
    {"DiagonalLine", {"#..", ".#.", "..#"}, 0, {{0, 0}, {1, 1}, {2, 2}, {1, 1}, {0, 0}}},
    // The walk passes the start pixel between its two arms; stopping there would lose the left arm.
    {"StartPixelJoinsTwoArms", {".#.", "#.#"}, 0, {{1, 0}, {2, 1}, {1, 0}, {0, 1}, {1, 0}}},
    {"HoleOfRing", {"####", "#..#", "####"}, 1, {{1, 1}, {2, 1}, {1, 1}}},
    // The hole's centre touches only hole pixels, so it is not on the contour.
    {"PlusShapedHole", {"..#..", ".#.#.", "#...#", ".#.#.", "..#.."}, 1,
     {{2, 1}, {3, 2}, {2, 3}, {1, 2}, {2, 1}}},
    // The region pixel (2,2) hangs into the hole by a corner. For the hole's own pixels, traced
    // 8-wise, it is enclosed, so (3,2), which touches only it and hole pixels, is not on the contour.
    {"HoleAroundCornerAttachedPixel", {"######", "##...#", "#.#..#", "#....#", "######"}, 1,
     {{2, 1}, {3, 1}, {4, 1}, {4, 2}, {4, 3}, {3, 3}, {2, 3}, {1, 3}, {1, 2}, {2, 1}}},
};

INSTANTIATE_TEST_SUITE_P(Shapes, SegmentContour, ::testing::ValuesIn(kContourCases), CaseName<ContourCase>);

// A serpentine region half a million pixels long: a recursive fill or trace would exhaust the stack.
TEST(SegmentBinary, LongWindingRegion) {
    const int size = 999;
    Picture picture(size, std::string(size, '.'));
    for (int y = 0; y < size; ++y) {
        if (y % 2 == 0) picture[y].assign(size, '#');
        else picture[y][(y / 2) % 2 == 0 ? size - 1 : 0] = '#';
    }
    CTqSegmentation seg;
    ASSERT_EQ(1, TqSegmentBinaryImage(MakeBinary(picture), seg));
    ASSERT_EQ(1, seg.GetTotalCount());
    EXPECT_EQ(500 * size + 499, seg.GetSO(0)->GetPixelCount());
    ExpectConsistent(picture, seg);
}

// ---------------------------------------------------------------------------------------------
// Comparison with a plain flood fill on random pictures

struct Reference {
    std::vector<std::uint32_t> labels;  // row by row
    int regions = 0;
    std::vector<int> parents;
};

// Flood fills the components in raster order (foreground 8-wise, background 4-wise), numbers them
// as TqSegmentBinaryImage should, and finds each object's parent as its neighbour nearer the outer
// background in the adjacency tree of the components.
Reference ReferenceSegmentation(const Picture& picture) {
    const int w = static_cast<int>(picture[0].size());
    const int h = static_cast<int>(picture.size());
    auto fg = [&](int x, int y) { return IsForeground(picture[y][x]); };
    std::vector<int> component(static_cast<std::size_t>(w) * h, -1);
    std::vector<bool> componentFg, componentOnBorder;
    for (int y0 = 0; y0 < h; ++y0) {
        for (int x0 = 0; x0 < w; ++x0) {
            if (component[y0 * w + x0] >= 0) continue;
            const int c = static_cast<int>(componentFg.size());
            const bool isFg = fg(x0, y0);
            bool onBorder = false;
            std::deque<Pixel> queue{{x0, y0}};
            component[y0 * w + x0] = c;
            while (!queue.empty()) {
                const auto [x, y] = queue.front();
                queue.pop_front();
                onBorder = onBorder || x == 0 || y == 0 || x == w - 1 || y == h - 1;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        if ((dx == 0 && dy == 0) || (!isFg && dx != 0 && dy != 0)) continue;
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h || fg(nx, ny) != isFg) continue;
                        if (component[ny * w + nx] >= 0) continue;
                        component[ny * w + nx] = c;
                        queue.push_back({nx, ny});
                    }
            }
            componentFg.push_back(isFg);
            componentOnBorder.push_back(onBorder);
        }
    }
    Reference ref;
    std::vector<std::uint32_t> number(componentFg.size(), 0);
    std::uint32_t next = 1;
    for (std::size_t c = 0; c < componentFg.size(); ++c)
        if (componentFg[c]) number[c] = next++;
    ref.regions = static_cast<int>(next - 1);
    for (std::size_t c = 0; c < componentFg.size(); ++c)
        if (!componentFg[c] && !componentOnBorder[c]) number[c] = next++;
    const std::size_t total = next - 1;
    ref.labels.resize(component.size());
    for (std::size_t i = 0; i < component.size(); ++i)
        ref.labels[i] = number[static_cast<std::size_t>(component[i])];

    // Node 0 is the outer background together with the frame around the image.
    std::vector<std::set<std::uint32_t>> adjacent(total + 1);
    auto link = [&](std::uint32_t a, std::uint32_t b) {
        if (a == b) return;
        adjacent[a].insert(b);
        adjacent[b].insert(a);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t l = ref.labels[y * w + x];
            if (x + 1 < w) link(l, ref.labels[y * w + x + 1]);
            if (y + 1 < h) link(l, ref.labels[(y + 1) * w + x]);
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1) link(l, 0);
        }
    std::vector<int> via(total + 1, -2);
    via[0] = -1;
    std::deque<std::uint32_t> queue{0};
    while (!queue.empty()) {
        const std::uint32_t node = queue.front();
        queue.pop_front();
        for (std::uint32_t other : adjacent[node])
            if (via[other] == -2) {
                via[other] = static_cast<int>(node);
                queue.push_back(other);
            }
    }
    for (std::size_t i = 1; i <= total; ++i) ref.parents.push_back(via[i] - 1);  // node 0 gives -1
    return ref;
}

TEST(SegmentBinary, MatchesFloodFillOnRandomPictures) {
    std::mt19937 random(20240611);
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {5, 7}, {16, 16}, {40, 30}, {64, 64}};
    const double densities[] = {0.2, 0.45, 0.55, 0.7, 0.85};
    for (const auto& [w, h] : sizes) {
        for (double density : densities) {
            for (int round = 0; round < 4; ++round) {
                std::bernoulli_distribution foreground(density);
                Picture picture(static_cast<std::size_t>(h), std::string(static_cast<std::size_t>(w), '.'));
                for (std::string& row : picture)
                    for (char& c : row) c = foreground(random) ? '#' : '.';
                std::string shown;
                for (const std::string& row : picture) shown += row + "\n";
                SCOPED_TRACE("picture:\n" + shown);

                const Reference ref = ReferenceSegmentation(picture);
                CTqSegmentation seg;
                ASSERT_EQ(1, TqSegmentBinaryImage(MakeBinary(picture), seg));
                const CTqDWImage& labels = seg.GetLabel().GetIndexImage();
                std::vector<std::uint32_t> got;
                for (int y = 0; y < h; ++y) got.insert(got.end(), labels.GetRow(y), labels.GetRow(y) + w);
                ASSERT_EQ(ref.labels, got);
                EXPECT_EQ(ref.regions, seg.GetObjectCount());
                ASSERT_EQ(static_cast<int>(ref.parents.size()), seg.GetTotalCount());
                for (int i = 0; i < seg.GetTotalCount(); ++i)
                    EXPECT_EQ(ref.parents[i], seg.GetSO(i)->m_nParentID) << "object " << i;
                ExpectConsistent(picture, seg);
                if (HasFailure()) return;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Replacing earlier contents, and the error returns

// Any non-zero byte is foreground, and any one-byte image will do, not only a CTqBImage.
TEST(SegmentBinary, AnyNonZeroByteIsForeground) {
    CTqImage image;
    ASSERT_EQ(1, image.Create(4, 1, 1));
    const unsigned char bytes[4] = {1, 0, 128, 255};
    std::copy(bytes, bytes + 4, image.Get2DData()[0]);
    CTqSegmentation seg;
    ASSERT_EQ(1, TqSegmentBinaryImage(image, seg));
    EXPECT_EQ(Picture({"1.22"}), LabelPicture(seg.GetLabel().GetIndexImage()));
    EXPECT_EQ(2, seg.GetObjectCount());
}

// A later call replaces everything, whether its image has the earlier size (label image and mask
// are then reused) or another one.
TEST(SegmentBinary, ReplacesEarlierContents) {
    CTqSegmentation seg;
    ASSERT_EQ(1, TqSegmentBinaryImage(MakeBinary({"###.#", "#.#..", "###.#"}), seg));
    ASSERT_EQ(4, seg.GetTotalCount());
    for (const Picture& picture : {Picture{"....#", ".....", "....."}, Picture{"..", "..", "#."}}) {
        ASSERT_EQ(1, TqSegmentBinaryImage(MakeBinary(picture), seg));
        EXPECT_EQ(1, seg.GetTotalCount());
        EXPECT_EQ(1, seg.GetObjectCount());
        Picture expected = picture;
        for (std::string& row : expected) std::replace(row.begin(), row.end(), '#', '1');
        EXPECT_EQ(expected, LabelPicture(seg.GetLabel().GetIndexImage()));
        ExpectConsistent(picture, seg);
    }
}

// The segmentation's own mask is a binary image too; segmenting it must not destroy it first.
TEST(SegmentBinary, SegmentsItsOwnMask) {
    CTqSegmentation seg;
    ASSERT_EQ(1, TqSegmentBinaryImage(MakeBinary({"#...", "..#.", "...."}), seg));
    ASSERT_EQ(1, TqSegmentBinaryImage(seg.GetAOIMask(), seg));
    EXPECT_EQ(Picture({"1111", "1111", "1111"}), LabelPicture(seg.GetLabel().GetIndexImage()));
    ASSERT_EQ(1, seg.GetTotalCount());
    EXPECT_EQ(12, seg.GetSO(0)->GetPixelCount());
}

struct BadInput {
    const char* name;
    int width, height, bytesPerPixel;  // 0 × 0: an image never created
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class SegmentBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(SegmentBadInput, ReturnsZeroAndLeavesOutputEmpty) {
    const BadInput& c = GetParam();
    CTqImage input;
    if (c.width > 0) {
        ASSERT_EQ(1, input.Create(c.width, c.height, c.bytesPerPixel));
    }
    CTqSegmentation seg;
    ASSERT_EQ(1, TqSegmentBinaryImage(MakeBinary({"###", "#.#", "###"}), seg));  // something to clear

    EXPECT_EQ(0, TqSegmentBinaryImage(input, seg));
    EXPECT_EQ(0, seg.GetTotalCount());
    EXPECT_EQ(0, seg.GetObjectCount());
    EXPECT_TRUE(seg.GetLabel().GetIndexImage().IsEmpty());
    EXPECT_TRUE(seg.GetAOIMask().IsEmpty());
    EXPECT_TRUE(seg.GetAOIRect().IsRectEmpty());
}

const BadInput kBadInputs[] = {
    {"NoPixels", 0, 0, 1},
    {"LabelImage", 3, 3, 4},
    {"ThreeBytesPerPixel", 3, 3, 3},
    {"TwoBytesPerPixel", 3, 3, 2},
};

INSTANTIATE_TEST_SUITE_P(Inputs, SegmentBadInput, ::testing::ValuesIn(kBadInputs), CaseName<BadInput>);

// The fixture other tests draw their pictures with.
TEST(InlineImage, MakeBinaryReadsDotsAndBlanksAsBackground) {
    CTqBImage image = MakeBinary({"#. x", "...."});
    ASSERT_EQ(4, image.GetWidth());
    ASSERT_EQ(2, image.GetHeight());
    const unsigned char* row = image.Get2DData()[0];
    EXPECT_EQ(std::vector<int>({255, 0, 0, 255}), std::vector<int>(row, row + 4));
    EXPECT_TRUE(MakeBinary({}).IsEmpty());
    EXPECT_THROW(MakeBinary({"##", "#"}), std::invalid_argument);
}

}  // namespace
