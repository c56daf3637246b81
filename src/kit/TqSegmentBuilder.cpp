// Builds a segmentation from a mask or from a label image: the label image, per-object statistics,
// the tree of objects and holes, the outer borders and the area of interest.
//
// One raster pass hands out provisional labels and joins them in a union-find forest (a mask's
// foreground 8-wise, background 4-wise; a label image's labels through a table of the labels met),
// a short pass over the labels numbers the sets, and a second raster pass writes the final labels
// while it gathers every object's statistics run by run. Borders are followed afterwards in the
// label image, one walk per object along its own border only.
#include "TqBorderFollow.h"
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
// label and ID types hold) or memory runs out; the entry points turn it into a return of 0.
struct CSegmentFailure {};

// Provisional label 0 is the outer background: every background pixel that reaches the image
// border, together with the frame just outside the image.
constexpr std::uint32_t kOuter = 0;

// Union-find over provisional labels. parent[i] <= i always holds and a union hangs the larger
// root under the smaller, so the root of a set is its smallest label. Labels are handed out in
// raster order, and the first pixel of a component always gets a new label (no earlier pixel of
// the component neighbours it), so the root is the label of the set's first pixel.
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

// The provisional label of each distinct input label, by open addressing with linear probing.
// Input label 0 is background and never enters the table, so key 0 marks a free slot.
class CLabelIndex {
public:
    CLabelIndex() : m_slots(kInitialSlots) {}

    // The provisional label of `key`; a key met for the first time gets sets.New(true).
    std::uint32_t Find(std::uint32_t key, CLabelSets& sets) {
        std::size_t mask = m_slots.size() - 1;
        std::size_t i = Hash(key) & mask;
        while (m_slots[i].key != 0) {
            if (m_slots[i].key == key) return m_slots[i].label;
            i = (i + 1) & mask;
        }
        const std::uint32_t label = sets.New(true);
        m_slots[i] = Slot{key, label};
        if (++m_used * 2 > m_slots.size()) Grow();
        return label;
    }

private:
    struct Slot {
        std::uint32_t key = 0;
        std::uint32_t label = 0;
    };
    static constexpr std::size_t kInitialSlots = 1024;

    static std::size_t Hash(std::uint32_t key) {
        std::uint32_t h = key * 0x9E3779B1u;  // Fibonacci hashing spreads consecutive labels
        return h ^ (h >> 16);
    }

    // Doubling keeps the table at most half full, so probes stay short.
    void Grow() {
        std::vector<Slot> bigger(m_slots.size() * 2);
        const std::size_t mask = bigger.size() - 1;
        for (const Slot& slot : m_slots) {
            if (slot.key == 0) continue;
            std::size_t i = Hash(slot.key) & mask;
            while (bigger[i].key != 0) i = (i + 1) & mask;
            bigger[i] = slot;
        }
        m_slots.swap(bigger);
    }

    std::vector<Slot> m_slots;
    std::size_t m_used = 0;
};

// The provisional label of a background pixel, joined 4-wise to its W and N neighbours. `w` and
// `n` tell whether those are background (outside the image counts as outer background, with
// labels lw and ln), `nw` whether the NW neighbour is background inside the image: it touches
// both W and N, so they are joined already. A background pixel on the last row or column joins
// the outer background.
inline std::uint32_t BackgroundLabel(bool w, bool n, bool nw, std::uint32_t lw, std::uint32_t ln, bool onFarBorder,
                                     CLabelSets& sets) {
    std::uint32_t l;
    if (w && n) l = (lw == ln || nw) ? ln : sets.Union(lw, ln);
    else if (w) l = lw;
    else if (n) l = ln;
    else l = sets.New(false);
    if (onFarBorder && l != kOuter) l = sets.Union(l, kOuter);
    return l;
}

// Pass 1: provisional labels into `labels`, joined in `sets`. `foregroundLabel(row, up, lab,
// labUp, x)` labels a non-zero pixel (`up` and `labUp` are null on the first row); background is
// labelled here for both kinds of input.
template <class PIXEL, class FOREGROUND>
void LabelProvisionally(const CTqImage& input, CTqDWImage& labels, CLabelSets& sets, FOREGROUND foregroundLabel) {
    const int width = input.GetWidth();
    const int height = input.GetHeight();
    unsigned char* const* src = input.Get2DData();
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const PIXEL*>(src[y]);
        const auto* up = y > 0 ? reinterpret_cast<const PIXEL*>(src[y - 1]) : nullptr;
        std::uint32_t* lab = labels.GetRow(y);
        const std::uint32_t* labUp = y > 0 ? labels.GetRow(y - 1) : nullptr;
        const bool lastRow = y == height - 1;
        for (int x = 0; x < width; ++x) {
            if (row[x]) {
                lab[x] = foregroundLabel(row, up, lab, labUp, x);
                continue;
            }
            const bool w = x == 0 || !row[x - 1];
            const bool n = !up || !up[x];
            const bool nw = x > 0 && up && !up[x - 1];
            lab[x] = BackgroundLabel(w, n, nw, x == 0 ? kOuter : lab[x - 1], up ? labUp[x] : kOuter,
                                     lastRow || x == width - 1, sets);
        }
    }
}

// A mask's foreground pixel joins its W, NW, N and NE foreground neighbours.
struct CMaskForeground {
    int width;
    CLabelSets& sets;

    std::uint32_t operator()(const unsigned char* row, const unsigned char* up, const std::uint32_t* lab,
                             const std::uint32_t* labUp, int x) const {
        const bool w = x > 0 && row[x - 1];
        if (!up) return w ? lab[x - 1] : sets.New(true);
        // N touches W, NW and NE, so all of them are in its set already.
        if (up[x]) return labUp[x];
        const bool ne = x + 1 < width && up[x + 1];
        const bool nw = x > 0 && up[x - 1];
        if (ne) {
            // NE does not touch W or NW (N is background), so join them here.
            if (w) return sets.Union(labUp[x + 1], lab[x - 1]);
            if (nw) return sets.Union(labUp[x + 1], labUp[x - 1]);
            return labUp[x + 1];
        }
        if (w) return lab[x - 1];  // W touches NW
        if (nw) return labUp[x - 1];
        return sets.New(true);
    }
};

// A label image's non-zero pixel takes the provisional label of its input label. Its W or N
// neighbour usually carries the same input label, which spares the table look-up.
struct CLabelForeground {
    CLabelIndex& index;
    CLabelSets& sets;

    std::uint32_t operator()(const std::uint32_t* row, const std::uint32_t* up, const std::uint32_t* lab,
                             const std::uint32_t* labUp, int x) const {
        const std::uint32_t key = row[x];
        if (x > 0 && row[x - 1] == key) return lab[x - 1];
        if (up && up[x] == key) return labUp[x];
        return index.Find(key, sets);
    }
};

struct CObjectStats {
    std::int64_t count = 0;
    std::int32_t minX = 0, maxX = 0, minY = 0, maxY = 0;
    std::int32_t firstX = 0, firstY = 0;
    std::uint32_t above = kOuter;  // final label of the pixel just above the first pixel
    unsigned char value = 0;       // m_byObjectValue
};

// Adds the run [x0, x1] of row y, carrying `label`, to its object's statistics.
inline void AddRun(std::vector<CObjectStats>& stats, std::uint32_t label, int x0, int x1, int y,
                   const std::uint32_t* labUp) {
    if (label == kOuter) return;
    CObjectStats& s = stats[label];
    if (s.count == 0) {
        // The first run met in raster order starts at the object's first pixel.
        s.firstX = s.minX = x0;
        s.maxX = x1;
        s.firstY = s.minY = y;
        s.above = labUp ? labUp[x0] : kOuter;
    } else {
        s.minX = std::min(s.minX, x0);
        s.maxX = std::max(s.maxX, x1);
    }
    s.maxY = y;
    s.count += std::int64_t{x1} - x0 + 1;
}

// Pass 2: provisional labels become final ones, row by row, and the statistics are gathered.
void FinishLabels(CTqDWImage& labels, const std::vector<std::uint32_t>& finalOf, std::vector<CObjectStats>& stats) {
    const int width = labels.GetWidth();
    const int height = labels.GetHeight();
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

// The labelled image with its objects' statistics (index 0 unused: the outer background).
struct CLabelling {
    CTqDWImage labels;
    std::vector<CObjectStats> stats;
    std::size_t objectCount = 0;
    std::size_t holeCount = 0;
};

// Numbers the sets, in place: objects first, then holes, each in raster order of their roots.
// Every background root other than the outer one never reached the border, so it is a hole.
// A root takes its number; any other label copies its parent's, which is smaller and so final.
void NumberSets(CLabelSets& sets, CLabelling& out) {
    std::vector<std::uint32_t>& finalOf = sets.Parents();
    const std::size_t provisional = finalOf.size();
    for (std::size_t l = 1; l < provisional; ++l) {
        if (finalOf[l] == l) ++(sets.IsForeground(l) ? out.objectCount : out.holeCount);
    }
    if (out.objectCount + out.holeCount > static_cast<std::size_t>(INT_MAX)) throw CSegmentFailure();
    auto nextObject = static_cast<std::uint32_t>(1);
    auto nextHole = static_cast<std::uint32_t>(out.objectCount + 1);
    for (std::size_t l = 1; l < provisional; ++l) {
        if (finalOf[l] == l) finalOf[l] = sets.IsForeground(l) ? nextObject++ : nextHole++;
        else finalOf[l] = finalOf[finalOf[l]];
    }
}

// Moves `from` into `to` when it has the given size; returns whether it did.
bool TakeOver(CTqImage& from, CTqImage& to, int width, int height, int bytesPerPixel) {
    if (from.GetWidth() != width || from.GetHeight() != height || from.GetBytesPerPixel() != bytesPerPixel)
        return false;
    to = std::move(from);
    return true;
}

// Labels `input` (a mask when bytesPerPixel is 1, a label image when 4) and gathers the statistics.
// Pass 1 writes every label, so the old label image of `out`, when it has the right size and is not
// the input itself, is taken over as it is: that spares allocating and zeroing one for each frame.
CLabelling Label(const CTqImage& input, CTqSegmentation& out) {
    const int width = input.GetWidth();
    const int height = input.GetHeight();
    CLabelling result;
    CTqDWImage& oldLabels = out.GetLabel().GetIndexImage();
    if ((&oldLabels == &input || !TakeOver(oldLabels, result.labels, width, height, 4)) &&
        !result.labels.Create(width, height))
        throw CSegmentFailure();

    CLabelSets sets;
    if (input.GetBytesPerPixel() == 1) {
        LabelProvisionally<unsigned char>(input, result.labels, sets, CMaskForeground{width, sets});
    } else {
        CLabelIndex index;
        LabelProvisionally<std::uint32_t>(input, result.labels, sets, CLabelForeground{index, sets});
    }
    NumberSets(sets, result);
    result.stats.resize(result.objectCount + result.holeCount + 1);
    FinishLabels(result.labels, sets.Parents(), result.stats);

    // A mask's object keeps its byte at the first pixel; a label image's object is 255.
    unsigned char* const* src = input.Get2DData();
    for (std::size_t i = 1; i <= result.objectCount; ++i) {
        CObjectStats& s = result.stats[i];
        s.value = input.GetBytesPerPixel() == 1 ? src[s.firstY][s.firstX] : 255;
    }
    return result;
}

// The AOI mask the options ask for; the input is no longer read, so the old mask may be reused
// even when it is the input.
CTqBImage BuildAOIMask(const TqSegmentationOptions& options, int width, int height, CTqSegmentation& out) {
    CTqBImage mask;
    if (options.aoiMask == &out.GetAOIMask()) {
        mask = std::move(out.GetAOIMask());
        return mask;
    }
    if (!TakeOver(out.GetAOIMask(), mask, width, height, 1) && !mask.Create(width, height)) throw CSegmentFailure();
    unsigned char* const* rows = mask.Get2DData();
    const auto rowBytes = static_cast<std::size_t>(width);
    for (int y = 0; y < height; ++y) {
        if (options.aoiMask) std::memcpy(rows[y], options.aoiMask->Get2DData()[y], rowBytes);
        else std::memset(rows[y], 255, rowBytes);
    }
    return mask;
}

// A hole's parent is the object above its first pixel; an object's parent is the hole above its
// first pixel, if it is a hole. Parents always come earlier in raster order, so there are no cycles.
int ParentOf(std::size_t position, const CObjectStats& s, std::size_t objectCount) {
    if (s.above == kOuter) return -1;
    const std::size_t above = s.above - 1;
    const bool hole = position >= objectCount;
    const bool aboveIsHole = above >= objectCount;
    return hole != aboveIsHole ? static_cast<int>(above) : -1;
}

void AddObjects(const CLabelling& labelling, bool excludeBorder, CTqSegmentation& out) {
    const std::size_t total = labelling.objectCount + labelling.holeCount;
    const int width = labelling.labels.GetWidth();
    const int height = labelling.labels.GetHeight();
    for (std::size_t i = 0; i < total; ++i) {
        const CObjectStats& s = labelling.stats[i + 1];
        CTqSegObject* object = out.AddObject();
        object->m_nID = static_cast<int>(i + 1);
        object->m_nObjectNumber = static_cast<int>(i + 1);
        object->m_byObjectValue = s.value;
        object->m_rcMER = CRect(s.minX, s.minY, s.maxX + 1, s.maxY + 1);
        object->m_ptTL = CPoint(s.firstX, s.firstY);
        object->SetPixelCount(static_cast<int>(std::min<std::int64_t>(s.count, INT_MAX)));
        object->m_nParentID = ParentOf(i, s, labelling.objectCount);
        const bool onBorder = s.minX == 0 || s.minY == 0 || s.maxX == width - 1 || s.maxY == height - 1;
        object->m_nValid = excludeBorder && onBorder ? 0 : 1;
    }
    for (std::size_t i = 0; i < total; ++i) {
        const int parent = out.GetSO(static_cast<int>(i))->m_nParentID;
        if (parent >= 0) out.GetSO(parent)->m_arrChildID.Add(static_cast<unsigned>(i));
    }
}

void FollowBorders(const CLabelling& labelling, CTqSegmentation& out) {
    const int height = labelling.labels.GetHeight();
    std::vector<const std::uint32_t*> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) rows[static_cast<std::size_t>(y)] = labelling.labels.GetRow(y);
    const tqkit::CLabelRows image{rows.data(), labelling.labels.GetWidth(), height};
    std::vector<CPoint> chain;
    for (int i = 0; i < out.GetTotalCount(); ++i) {
        CTqSegObject* object = out.GetSO(i);
        if (labelling.stats[static_cast<std::size_t>(i) + 1].count == 1) {
            // Nothing to walk around; this spares a visit to the label image for each speck.
            object->SetBoundary(&object->m_ptTL, 1);
            continue;
        }
        if (!tqkit::FollowOuterBorder(image, static_cast<std::uint32_t>(object->m_nID), object->m_ptTL,
                                      static_cast<std::size_t>(INT_MAX), chain))
            throw CSegmentFailure();
        object->SetBoundary(chain.data(), static_cast<int>(chain.size()));
    }
}

void Clear(CTqSegmentation& out) {
    out.RemoveAll();
    out.GetAOIRect() = CRect();
    out.GetAOIMask().Destroy();
    out.GetLabel().GetIndexImage().Destroy();
}

bool IsUsable(const CTqImage& input, int bytesPerPixel, const TqSegmentationOptions& options) {
    if (input.IsEmpty() || input.GetWidth() <= 0 || input.GetHeight() <= 0 || input.GetBytesPerPixel() != bytesPerPixel)
        return false;
    const CTqImage* mask = options.aoiMask;
    return !mask || (!mask->IsEmpty() && mask->GetWidth() == input.GetWidth() &&
                     mask->GetHeight() == input.GetHeight() && mask->GetBytesPerPixel() == 1);
}

void Build(const CTqImage& input, const TqSegmentationOptions& options, CTqSegmentation& out) {
    const int width = input.GetWidth();
    const int height = input.GetHeight();
    const CRect aoiRect = options.hasAOIRect ? TqClipToImage(options.aoiRect, input) : CRect(0, 0, width, height);
    CLabelling labelling = Label(input, out);
    // From here on `input` may be gone: it may have been the segmentation's own AOI mask.
    CTqBImage mask = BuildAOIMask(options, width, height, out);

    Clear(out);
    AddObjects(labelling, options.excludeBorder, out);
    FollowBorders(labelling, out);
    out.SetObjectCount(static_cast<int>(labelling.objectCount));
    out.GetAOIRect() = aoiRect;
    out.GetAOIMask() = std::move(mask);
    out.GetLabel().GetIndexImage() = std::move(labelling.labels);
}

int BuildOrClear(const CTqImage& input, int bytesPerPixel, const TqSegmentationOptions& options,
                 CTqSegmentation& out) {
    if (IsUsable(input, bytesPerPixel, options)) {
        try {
            Build(input, options, out);
            return 1;
        } catch (const CSegmentFailure&) {
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
    }
    Clear(out);
    return 0;
}

}  // namespace

int CTqSegmentation::CreateFromMask(const CTqImage& mask, const TqSegmentationOptions& options) {
    return BuildOrClear(mask, 1, options, *this);
}

int CTqSegmentation::CreateFromLabels(const CTqImage& labels, const TqSegmentationOptions& options) {
    return BuildOrClear(labels, 4, options, *this);
}

int TqSegmentBinaryImage(const CTqImage& binary, CTqSegmentation& out) { return out.CreateFromMask(binary); }
