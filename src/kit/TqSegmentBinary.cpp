// Segments a binary image into its 8-connected foreground regions and the 4-connected holes
// between them: a label image, per-object statistics, the containment tree and outer contours.
//
// One raster pass hands out provisional labels and joins them in a union-find forest, a short
// pass over the labels numbers the sets, and a second raster pass writes the final labels while
// it gathers every object's statistics run by run. Contours are traced afterwards in the label
// image, one walk per object along its own border only.
#include "TqImaging.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// Raised inside this file when a result cannot be represented (more labels or objects than the
// label and ID types hold) or memory runs out; the entry point turns it into a return of 0.
struct CSegmentFailure {};

// Provisional label 0 is the outer background: every background pixel that reaches the image
// border, together with the frame just outside the image.
constexpr std::uint32_t kOuter = 0;

// Union-find over provisional labels. parent[i] <= i always holds and a union hangs the larger
// root under the smaller, so the root of a set is its smallest label. Labels are handed out in
// raster order, and the first pixel of a region always gets a new label (no earlier pixel of the
// region neighbours it), so the root is the label of the set's first pixel.
class CLabelSets {
public:
    CLabelSets() {
        m_parent.push_back(kOuter);
        m_foreground.push_back(0);
    }

    std::uint32_t New(bool foreground) {
        if (m_parent.size() >= std::numeric_limits<std::uint32_t>::max()) throw CSegmentFailure();
        const auto label = static_cast<std::uint32_t>(m_parent.size());
        m_parent.push_back(label);
        m_foreground.push_back(foreground ? 1 : 0);
        return label;
    }

    // Path halving keeps the trees flat without recursion.
    std::uint32_t Find(std::uint32_t label) {
        std::uint32_t* parent = m_parent.data();
        while (parent[label] != label) {
            parent[label] = parent[parent[label]];
            label = parent[label];
        }
        return label;
    }

    std::uint32_t Union(std::uint32_t a, std::uint32_t b) {
        a = Find(a);
        b = Find(b);
        if (a < b) {
            m_parent[b] = a;
            return a;
        }
        m_parent[a] = b;
        return b;
    }

    std::vector<std::uint32_t>& Parents() { return m_parent; }
    bool IsForeground(std::size_t label) const { return m_foreground[label] != 0; }

private:
    std::vector<std::uint32_t> m_parent;
    std::vector<unsigned char> m_foreground;
};

// Pass 1: provisional labels into `labels`, joined in `sets`. Foreground joins its W, NW, N and NE
// neighbours, background its W and N neighbours; background on the border joins the outer label.
void LabelProvisionally(unsigned char* const* src, int width, int height, CTqDWImage& labels, CLabelSets& sets) {
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = src[y];
        const unsigned char* up = y > 0 ? src[y - 1] : nullptr;
        std::uint32_t* lab = labels.GetRow(y);
        const std::uint32_t* labUp = y > 0 ? labels.GetRow(y - 1) : nullptr;
        const bool lastRow = y == height - 1;
        for (int x = 0; x < width; ++x) {
            std::uint32_t l;
            if (row[x]) {
                const bool w = x > 0 && row[x - 1];
                if (!up) {
                    l = w ? lab[x - 1] : sets.New(true);
                } else if (up[x]) {
                    // N touches W, NW and NE, so all of them are in its set already.
                    l = labUp[x];
                } else {
                    const bool ne = x + 1 < width && up[x + 1];
                    const bool nw = x > 0 && up[x - 1];
                    if (ne) {
                        // NE does not touch W or NW (N is background), so join them here.
                        l = labUp[x + 1];
                        if (w) l = sets.Union(l, lab[x - 1]);
                        else if (nw) l = sets.Union(l, labUp[x - 1]);
                    } else if (w) {
                        l = lab[x - 1];  // W touches NW
                    } else if (nw) {
                        l = labUp[x - 1];
                    } else {
                        l = sets.New(true);
                    }
                }
            } else {
                // Outside the image counts as outer background.
                const bool w = x == 0 || !row[x - 1];
                const bool n = !up || !up[x];
                if (w && n) {
                    const std::uint32_t lw = x == 0 ? kOuter : lab[x - 1];
                    const std::uint32_t ln = up ? labUp[x] : kOuter;
                    // A background NW touches both W and N, so they are joined already.
                    if (lw == ln || (x > 0 && up && !up[x - 1])) l = ln;
                    else l = sets.Union(lw, ln);
                } else if (w) {
                    l = x == 0 ? kOuter : lab[x - 1];
                } else if (n) {
                    l = up ? labUp[x] : kOuter;
                } else {
                    l = sets.New(false);
                }
                if ((lastRow || x == width - 1) && l != kOuter) l = sets.Union(l, kOuter);
            }
            lab[x] = l;
        }
    }
}

struct CObjectStats {
    std::int64_t count = 0;
    std::int32_t minX = 0, maxX = 0, minY = 0, maxY = 0;
    std::int32_t firstX = 0, firstY = 0;
    std::uint32_t enclosing = kOuter;  // final label of the pixel above the first pixel
};

// Adds the run [x0, x1] of row y, carrying `label`, to its object's statistics.
inline void AddRun(std::vector<CObjectStats>& stats, std::uint32_t label, int x0, int x1, int y,
                   const std::uint32_t* labUp) {
    if (label == kOuter) return;
    CObjectStats& s = stats[label];
    if (s.count == 0) {
        // The first run met in raster order starts at the object's first pixel. The pixel above it
        // lies outside the object and belongs to the object that encloses it: that pixel's column
        // leads straight up to the border without meeting the object, so it cannot lie in a hole
        // of the object, and it touches the object, so it is the object's neighbour in the tree.
        s.firstX = s.minX = x0;
        s.maxX = x1;
        s.firstY = s.minY = y;
        s.enclosing = labUp ? labUp[x0] : kOuter;
    } else {
        s.minX = std::min(s.minX, x0);
        s.maxX = std::max(s.maxX, x1);
    }
    s.maxY = y;
    s.count += std::int64_t{x1} - x0 + 1;
}

// Pass 2: provisional labels become final ones, row by row, and the statistics are gathered.
void FinishLabels(CTqDWImage& labels, int width, int height, const std::vector<std::uint32_t>& finalOf,
                  std::vector<CObjectStats>& stats) {
    const std::uint32_t* map = finalOf.data();
    for (int y = 0; y < height; ++y) {
        std::uint32_t* lab = labels.GetRow(y);
        const std::uint32_t* labUp = y > 0 ? labels.GetRow(y - 1) : nullptr;
        std::uint32_t runLabel = map[lab[0]];
        lab[0] = runLabel;
        int runStart = 0;
        for (int x = 1; x < width; ++x) {
            const std::uint32_t l = map[lab[x]];
            lab[x] = l;
            if (l != runLabel) {
                AddRun(stats, runLabel, runStart, x - 1, y, labUp);
                runLabel = l;
                runStart = x;
            }
        }
        AddRun(stats, runLabel, runStart, width - 1, y, labUp);
    }
}

// Clockwise on screen (rows grow downward): E, SE, S, SW, W, NW, N, NE.
constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// Traces the outer contour of the pixels labelled `id` by Moore-neighbour tracing, clockwise from
// the first pixel `start`. The walk stops when it is back at the start pixel and about to repeat
// its first move (Jacob's criterion), so a start pixel that the contour passes several times
// does not end the walk early. The chain ends with the start pixel again.
void TraceContour(const std::vector<const std::uint32_t*>& rows, int width, int height, std::uint32_t id,
                  CPoint start, std::vector<CPoint>& chain) {
    auto inside = [&](int x, int y) {
        return static_cast<unsigned>(x) < static_cast<unsigned>(width) &&
               static_cast<unsigned>(y) < static_cast<unsigned>(height) &&
               rows[static_cast<std::size_t>(y)][x] == id;
    };
    chain.clear();
    chain.push_back(start);
    // W, NW, N and NE of the first pixel come before it in raster order, so the search from W
    // finds the first move among E, SE, S and SW.
    int first = -1;
    for (int k = 0; k < 8; ++k) {
        const int d = (4 + k) & 7;
        if (inside(start.x + kDx[d], start.y + kDy[d])) {
            first = d;
            break;
        }
    }
    if (first < 0) return;  // a single pixel
    int x = start.x;
    int y = start.y;
    int d = first;
    for (;;) {
        x += kDx[d];
        y += kDy[d];
        chain.push_back(CPoint(x, y));
        if (chain.size() > static_cast<std::size_t>(INT_MAX)) throw CSegmentFailure();
        // Resume the search at the last background neighbour checked before this pixel was found:
        // seen from here it lies 6 steps on for a straight move, 5 for a diagonal one.
        const int back = (d + 6 - (d & 1)) & 7;
        int next = -1;
        for (int k = 0; k < 8; ++k) {
            const int c = (back + k) & 7;
            if (inside(x + kDx[c], y + kDy[c])) {
                next = c;
                break;
            }
        }
        // The pixel just left is a neighbour in the set, so `next` is always found.
        if (x == start.x && y == start.y && next == first) return;
        d = next;
    }
}

void Clear(CTqSegmentation& out) {
    out.RemoveAll();
    out.GetAOIRect() = CRect();
    out.GetAOIMask().Destroy();
    out.GetLabel().GetIndexImage().Destroy();
}

// Moves `from` into `to` when it has the given size; returns whether it did.
template <class IMAGE>
bool TakeOver(IMAGE& from, IMAGE& to, int width, int height, int bytesPerPixel) {
    if (from.GetWidth() != width || from.GetHeight() != height || from.GetBytesPerPixel() != bytesPerPixel)
        return false;
    to = std::move(from);
    return true;
}

int Segment(const CTqImage& binary, CTqSegmentation& out) {
    const int width = binary.GetWidth();
    const int height = binary.GetHeight();
    // Pass 1 writes every label, so a label image of the right size left from an earlier call is
    // taken over as it is; that spares allocating and zeroing it again for each frame of a series.
    CTqDWImage labels;
    if (!TakeOver(out.GetLabel().GetIndexImage(), labels, width, height, 4) && !labels.Create(width, height))
        return 0;

    CLabelSets sets;
    LabelProvisionally(binary.Get2DData(), width, height, labels, sets);

    // Number the sets: foreground regions first, then holes, each in raster order of their roots.
    // Every background root other than the outer one never reached the border, so it is a hole.
    std::vector<std::uint32_t>& finalOf = sets.Parents();
    const std::size_t provisional = finalOf.size();
    std::size_t regionCount = 0;
    std::size_t holeCount = 0;
    for (std::size_t l = 1; l < provisional; ++l) {
        if (finalOf[l] == l) ++(sets.IsForeground(l) ? regionCount : holeCount);
    }
    if (regionCount + holeCount > static_cast<std::size_t>(INT_MAX)) throw CSegmentFailure();
    // In place: a root takes its number; any other label copies its parent's, which is smaller
    // and so already final.
    auto nextRegion = static_cast<std::uint32_t>(1);
    auto nextHole = static_cast<std::uint32_t>(regionCount + 1);
    for (std::size_t l = 1; l < provisional; ++l) {
        if (finalOf[l] == l) finalOf[l] = sets.IsForeground(l) ? nextRegion++ : nextHole++;
        else finalOf[l] = finalOf[finalOf[l]];
    }

    const std::size_t total = regionCount + holeCount;
    std::vector<CObjectStats> stats(total + 1);
    FinishLabels(labels, width, height, finalOf, stats);
    std::vector<std::uint32_t>().swap(finalOf);

    // The input is no longer read, so the old mask may be reused even when it is the input.
    CTqBImage mask;
    if (!TakeOver(out.GetAOIMask(), mask, width, height, 1) && !mask.Create(width, height))
        throw CSegmentFailure();
    unsigned char* const* maskRows = mask.Get2DData();
    for (int y = 0; y < height; ++y) std::memset(maskRows[y], 255, static_cast<std::size_t>(width));

    Clear(out);
    for (std::size_t i = 0; i < total; ++i) {
        const CObjectStats& s = stats[i + 1];
        CTqSegObject* object = out.AddObject();
        object->m_nID = static_cast<int>(i + 1);
        object->m_nObjectNumber = static_cast<int>(i + 1);
        object->m_byObjectValue = i < regionCount ? 255 : 0;
        object->m_rcMER = CRect(s.minX, s.minY, s.maxX + 1, s.maxY + 1);
        object->m_ptTL = CPoint(s.firstX, s.firstY);
        object->SetPixelCount(static_cast<int>(std::min<std::int64_t>(s.count, INT_MAX)));
        object->m_nParentID = s.enclosing == kOuter ? -1 : static_cast<int>(s.enclosing - 1);
    }
    for (std::size_t i = 0; i < total; ++i) {
        const int parent = out.GetSO(static_cast<int>(i))->m_nParentID;
        if (parent >= 0) out.GetSO(parent)->m_arrChildID.Add(static_cast<unsigned>(i));
    }

    std::vector<const std::uint32_t*> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) rows[static_cast<std::size_t>(y)] = labels.GetRow(y);
    std::vector<CPoint> chain;
    for (std::size_t i = 0; i < total; ++i) {
        CTqSegObject* object = out.GetSO(static_cast<int>(i));
        if (stats[i + 1].count == 1) {
            // Nothing to walk around; this spares a visit to the label image for each speck.
            object->SetBoundary(&object->m_ptTL, 1);
            continue;
        }
        TraceContour(rows, width, height, static_cast<std::uint32_t>(i + 1), object->m_ptTL, chain);
        object->SetBoundary(chain.data(), static_cast<int>(chain.size()));
    }

    out.SetObjectCount(static_cast<int>(regionCount));
    out.GetAOIRect() = CRect(0, 0, width, height);
    out.GetAOIMask() = std::move(mask);
    out.GetLabel().GetIndexImage() = std::move(labels);
    return 1;
}

}  // namespace

int TqSegmentBinaryImage(const CTqImage& binary, CTqSegmentation& out) {
    if (binary.IsEmpty() || binary.GetWidth() <= 0 || binary.GetHeight() <= 0 || binary.GetBytesPerPixel() != 1) {
        Clear(out);
        return 0;
    }
    try {
        if (Segment(binary, out)) return 1;
    } catch (const CSegmentFailure&) {
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    Clear(out);
    return 0;
}
