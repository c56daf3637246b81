// Builds a segmentation from a mask or from a label image: the label image, per-object statistics,
// the tree of objects and holes, the outer borders and the area of interest.
//
// Pass 1 splits each row into runs of equal input and links every run to the runs above it that
// it touches (a mask's foreground 8-wise, background 4-wise; a label image's runs to the run above
// with the same label, or through a table of the labels met), joining provisional labels in a
// union-find forest; the runs are written into the label image as they are labelled. For a label
// image the pass also notes where background runs touch label runs, from which TqSharedHoles
// decides which label owns each hole (a gap closed only by several labels is nobody's and joins
// the outer background). A short pass over the labels numbers the sets. Pass 2 writes the final labels row by row, gathers every
// object's statistics run by run, and follows each object's border as soon as the rows it reads
// are final, while they are still in the cache: one walk per object along its own border only.
#include "TqBorderFollow.h"
#include "TqImaging.h"
#include "TqSharedHoles.h"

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
// No label yet; never handed out (CLabelSets::New stops short of it).
constexpr std::uint32_t kNoLabel = std::numeric_limits<std::uint32_t>::max();

// Union-find over provisional labels. parent[i] <= i always holds and a union hangs the larger
// root under the smaller, so the root of a set is its smallest label. Labels are handed out in
// raster order, and the first run of a component always gets a new label (nothing earlier of the
// component touches it), so the root is the label of the set's first pixel.
//
// Each label keeps the input byte of the pixel it was handed out at: 0 for background, the value
// its object takes (m_byObjectValue) for foreground.
class CLabelSets {
public:
    CLabelSets() {
        m_parent.push_back(kOuter);
        m_value.push_back(0);
    }

    std::uint32_t New(unsigned char value) {
        if (m_parent.size() >= kNoLabel) throw CSegmentFailure();
        const auto label = static_cast<std::uint32_t>(m_parent.size());
        m_parent.push_back(label);
        m_value.push_back(value);
        return label;
    }

    std::uint32_t Find(std::uint32_t label) { return tqkit::FindRoot(m_parent, label); }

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

    // Joins `label` into `joined`, which may be kNoLabel for "nothing yet"; returns the root.
    std::uint32_t Join(std::uint32_t joined, std::uint32_t label) {
        return joined == kNoLabel ? label : Union(joined, label);
    }

    std::vector<std::uint32_t>& Parents() { return m_parent; }
    bool IsForeground(std::size_t label) const { return m_value[label] != 0; }
    unsigned char Value(std::size_t label) const { return m_value[label]; }

private:
    std::vector<std::uint32_t> m_parent;
    std::vector<unsigned char> m_value;
};

// The provisional label of each distinct input label, by open addressing with linear probing.
// Input label 0 is background and never enters the table, so key 0 marks a free slot.
class CLabelIndex {
public:
    CLabelIndex() : m_slots(kInitialSlots) {}

    // The provisional label of `key`; a key met for the first time gets a new foreground label.
    std::uint32_t Find(std::uint32_t key, CLabelSets& sets) {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t i = Hash(key) & mask;
        while (m_slots[i].key != 0) {
            if (m_slots[i].key == key) return m_slots[i].label;
            i = (i + 1) & mask;
        }
        const std::uint32_t label = sets.New(255);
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
        const std::uint32_t h = key * 0x9E3779B1u;  // Fibonacci hashing spreads consecutive labels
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

// ---------------------------------------------------------------------------------------------
// Pass 1: runs and provisional labels

// A maximal run of equal input in one row, x0 to x1 inclusive.
struct CRun {
    std::int32_t x0;
    std::int32_t x1;
    std::uint32_t key;    // 0 for background; 1 for a mask's foreground, the label for a label image's
    std::uint32_t label;  // provisional label
};

// Splits a row into runs of equal key.
template <class PIXEL, class KEY>
void SplitRow(const PIXEL* row, int width, KEY keyOf, std::vector<CRun>& runs) {
    runs.clear();
    int x = 0;
    while (x < width) {
        const std::uint32_t key = keyOf(row[x]);
        int end = x + 1;
        while (end < width && keyOf(row[end]) == key) ++end;
        runs.push_back(CRun{x, end - 1, key, kNoLabel});
        x = end;
    }
}

// A background run joins the background runs above that share a column with it (4-wise), and the
// outer background when it lies on the image border. `k` is the first run above that ends at or
// after run.x0 - 1.
std::uint32_t BackgroundRunLabel(const CRun& run, const std::vector<CRun>& above, std::size_t k, bool onBorder,
                                 CLabelSets& sets) {
    std::uint32_t label = onBorder ? kOuter : kNoLabel;
    for (std::size_t j = k; j < above.size() && above[j].x0 <= run.x1; ++j)
        if (above[j].key == 0 && above[j].x1 >= run.x0) label = sets.Join(label, above[j].label);
    return label == kNoLabel ? sets.New(0) : label;
}

// A mask's foreground run joins the foreground runs above that touch it, corners included. A run
// that touches none starts a component; its first pixel is the component's first pixel.
struct CMaskRuns {
    static std::uint32_t Key(unsigned char pixel) { return pixel != 0 ? 1u : 0u; }

    std::uint32_t operator()(const CRun& run, const std::vector<CRun>& above, std::size_t k,
                             const unsigned char* row) {
        std::uint32_t label = kNoLabel;
        for (std::size_t j = k; j < above.size() && above[j].x0 <= run.x1 + 1; ++j)
            if (above[j].key != 0) label = sets.Join(label, above[j].label);
        return label == kNoLabel ? sets.New(row[run.x0]) : label;
    }

    // A hole's wall in a mask is one object, the one above its first pixel: nothing to gather.
    void RowDone(const std::vector<CRun>&, const std::vector<CRun>&, int) {}

    CLabelSets& sets;
};

// Kept out of line, so that the labelling loop it is called from stays as tight as for masks.
[[gnu::noinline]] void RecordRow(tqkit::CHoleContacts& contacts, const std::vector<CRun>& above,
                                 const std::vector<CRun>& here, int y, CLabelSets& sets) {
    contacts.Row(above, here, y, [&](std::uint32_t label) { return sets.Find(label) == kOuter; });
}

// A label image's run takes the provisional label of its input label: from a run above with the
// same label when there is one, which spares the table look-up, otherwise from the table.
struct CLabelRuns {
    static std::uint32_t Key(std::uint32_t pixel) { return pixel; }

    std::uint32_t operator()(const CRun& run, const std::vector<CRun>& above, std::size_t k,
                             const std::uint32_t* /*row*/) {
        for (std::size_t j = k; j < above.size() && above[j].x0 <= run.x1 + 1; ++j)
            if (above[j].key == run.key) return above[j].label;
        return index.Find(run.key, sets);
    }

    // Between labels a hole's wall may be several labels, none of which encloses it alone: the
    // contacts of background and label runs decide after the pass.
    void RowDone(const std::vector<CRun>& above, const std::vector<CRun>& here, int y) { RecordRow(contacts, above, here, y, sets); }

    CLabelSets& sets;
    CLabelIndex& index;
    tqkit::CHoleContacts& contacts;
};

// Pass 1: labels every run of `input` provisionally and writes the labels into `labels`.
template <class PIXEL, class FOREGROUND>
void LabelRuns(const CTqImage& input, CTqDWImage& labels, CLabelSets& sets, FOREGROUND foreground) {
    const int width = input.GetWidth();
    const int height = input.GetHeight();
    unsigned char* const* src = input.Get2DData();
    std::vector<CRun> above, here;
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const PIXEL*>(src[y]);
        SplitRow(row, width, [](PIXEL pixel) { return FOREGROUND::Key(pixel); }, here);
        const bool borderRow = y == 0 || y == height - 1;
        std::uint32_t* lab = labels.GetRow(y);
        std::size_t k = 0;
        for (CRun& run : here) {
            while (k < above.size() && above[k].x1 < run.x0 - 1) ++k;
            if (run.key == 0)
                run.label = BackgroundRunLabel(run, above, k, borderRow || run.x0 == 0 || run.x1 == width - 1, sets);
            else
                run.label = foreground(run, above, k, row);
            std::fill(lab + run.x0, lab + run.x1 + 1, run.label);
        }
        foreground.RowDone(above, here, y);
        above.swap(here);
    }
}

// ---------------------------------------------------------------------------------------------
// Numbering and pass 2

struct CObjectStats {
    std::int64_t count = 0;
    std::int32_t minX = 0, maxX = 0, minY = 0, maxY = 0;
    std::int32_t firstX = 0, firstY = 0;
    std::uint32_t above = kOuter;  // final label of the pixel just above the first pixel
    unsigned char value = 0;       // m_byObjectValue
    bool followed = false;         // its border is in its object
};

// The objects' statistics by final label (index 0 unused: the outer background).
struct CLabelling {
    std::vector<CObjectStats> stats;
    std::size_t objectCount = 0;
    std::size_t holeCount = 0;
    std::size_t Total() const { return objectCount + holeCount; }
};

// Numbers the sets, in place: objects first, then holes, each in raster order of their roots.
// Every background root other than the outer one never reached the border, so it is a hole.
// A root takes its number; any other label copies its parent's, which is smaller and so final.
CLabelling NumberSets(CLabelSets& sets) {
    CLabelling result;
    std::vector<std::uint32_t>& finalOf = sets.Parents();
    const std::size_t provisional = finalOf.size();
    for (std::size_t l = 1; l < provisional; ++l) {
        if (finalOf[l] == l) ++(sets.IsForeground(l) ? result.objectCount : result.holeCount);
    }
    if (result.Total() > static_cast<std::size_t>(INT_MAX)) throw CSegmentFailure();
    result.stats.resize(result.Total() + 1);
    auto nextObject = static_cast<std::uint32_t>(1);
    auto nextHole = static_cast<std::uint32_t>(result.objectCount + 1);
    for (std::size_t l = 1; l < provisional; ++l) {
        if (finalOf[l] == l) {
            finalOf[l] = sets.IsForeground(l) ? nextObject++ : nextHole++;
            result.stats[finalOf[l]].value = sets.Value(l);
        } else {
            finalOf[l] = finalOf[finalOf[l]];
        }
    }
    return result;
}

// Adds the run [x0, x1] of row y, carrying `label`, to its object's statistics.
inline void AddRun(CObjectStats& s, int x0, int x1, int y, const std::uint32_t* labUp) {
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

// Follows borders in the final label image into the objects of the segmentation.
class CBorders {
public:
    CBorders(const CTqDWImage& labels, CLabelling& labelling, CTqSegmentation& out)
        : m_image{labels.GetRow(0), labels.GetWidth(), labels.GetHeight()}, m_stats(labelling.stats), m_out(out) {}

    // Follows the border of the object labelled `label`, unless done already. The rows of its
    // piece that holds the first pixel, and one row below them, must be final.
    void Follow(std::uint32_t label) {
        CObjectStats& s = m_stats[label];
        if (s.followed) return;
        s.followed = true;
        CTqSegObject* object = m_out.GetSO(static_cast<int>(label) - 1);
        const CPoint first(s.firstX, s.firstY);
        if (s.count == 1) {
            // Nothing to walk around; this spares a visit to the label image for each speck.
            object->SetBoundary(&first, 1);
            return;
        }
        if (!tqkit::FollowOuterBorder(m_image, label, first, static_cast<std::size_t>(INT_MAX), m_chain))
            throw CSegmentFailure();
        object->SetBoundary(m_chain.data(), static_cast<int>(m_chain.size()));
    }

private:
    tqkit::CLabelRows m_image;
    std::vector<CObjectStats>& m_stats;
    CTqSegmentation& m_out;
    std::vector<CPoint> m_chain;
};

// Pass 2: provisional labels become final ones, row by row, the statistics are gathered, and an
// object seen in one row but not in the next has its border followed there: its piece that holds
// the first pixel spans consecutive rows from the first pixel's, so it ended in the row before.
void FinishLabels(CTqDWImage& labels, const std::vector<std::uint32_t>& finalOf, CLabelling& labelling,
                  CBorders& borders) {
    const int width = labels.GetWidth();
    const int height = labels.GetHeight();
    const std::uint32_t* map = finalOf.data();
    std::vector<CObjectStats>& stats = labelling.stats;
    std::vector<std::uint32_t> seenAbove, seenHere;
    auto addRun = [&](std::uint32_t label, int x0, int x1, int y, const std::uint32_t* labUp) {
        if (label == kOuter) return;
        AddRun(stats[label], x0, x1, y, labUp);
        seenHere.push_back(label);
    };
    for (int y = 0; y < height; ++y) {
        std::uint32_t* lab = labels.GetRow(y);
        const std::uint32_t* labUp = y > 0 ? labels.GetRow(y - 1) : nullptr;
        std::uint32_t provisional = lab[0];
        std::uint32_t runLabel = map[provisional];
        int runStart = 0;
        for (int x = 0; x < width; ++x) {
            if (lab[x] != provisional) {
                const std::uint32_t l = map[lab[x]];
                if (l != runLabel) {
                    addRun(runLabel, runStart, x - 1, y, labUp);
                    runLabel = l;
                    runStart = x;
                }
                provisional = lab[x];
            }
            lab[x] = runLabel;
        }
        addRun(runLabel, runStart, width - 1, y, labUp);
        for (std::uint32_t label : seenAbove)
            if (stats[label].maxY == y - 1) borders.Follow(label);
        seenAbove.swap(seenHere);
        seenHere.clear();
    }
    for (std::size_t label = 1; label < stats.size(); ++label) borders.Follow(static_cast<std::uint32_t>(label));
}

// ---------------------------------------------------------------------------------------------
// Assembling the segmentation

// Moves `from` into `to` when it has the given size; returns whether it did.
bool TakeOver(CTqImage& from, CTqImage& to, int width, int height, int bytesPerPixel) {
    if (from.GetWidth() != width || from.GetHeight() != height || from.GetBytesPerPixel() != bytesPerPixel)
        return false;
    to = std::move(from);
    return true;
}

// A label image for `input`. Pass 1 writes every label, so the old label image of `out`, when it
// has the right size and is not the input itself, is taken over as it is: that spares allocating
// and zeroing one for each frame of a series.
CTqDWImage LabelImageFor(const CTqImage& input, CTqSegmentation& out) {
    CTqDWImage labels;
    CTqDWImage& old = out.GetLabel().GetIndexImage();
    if ((&old == &input || !TakeOver(old, labels, input.GetWidth(), input.GetHeight(), 4)) &&
        !labels.Create(input.GetWidth(), input.GetHeight()))
        throw CSegmentFailure();
    return labels;
}

// The AOI mask the options ask for. The input is no longer read, so the old mask may be reused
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

// A hole's parent is the object above its first pixel (or, between labels, the label that owns it,
// set into `above`); an object's parent is the hole above its first pixel, if it is a hole. The
// top row strictly falls from child to parent (an owner encloses its hole), so there are no cycles.
int ParentOf(std::size_t position, const CObjectStats& s, std::size_t objectCount) {
    if (s.above == kOuter) return -1;
    const std::size_t above = s.above - 1;
    const bool hole = position >= objectCount;
    const bool aboveIsHole = above >= objectCount;
    return hole != aboveIsHole ? static_cast<int>(above) : -1;
}

void FillObjects(const CLabelling& labelling, int width, int height, bool excludeBorder, CTqSegmentation& out) {
    const std::size_t total = labelling.Total();
    for (std::size_t i = 0; i < total; ++i) {
        const CObjectStats& s = labelling.stats[i + 1];
        CTqSegObject* object = out.GetSO(static_cast<int>(i));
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
    CTqDWImage labels = LabelImageFor(input, out);
    CLabelSets sets;
    std::vector<tqkit::CHoleOwner> owners;
    if (input.GetBytesPerPixel() == 1) {
        LabelRuns<unsigned char>(input, labels, sets, CMaskRuns{sets});
    } else {
        CLabelIndex index;
        tqkit::CHoleContacts contacts;
        LabelRuns<std::uint32_t>(input, labels, sets, CLabelRuns{sets, index, contacts});
        owners = tqkit::ResolveSharedHoles(contacts, {labels.GetRow(0), width, height}, sets.Parents());
    }
    // From here on `input` is not read again; it may be the segmentation's own AOI mask.
    CLabelling labelling = NumberSets(sets);
    CTqBImage mask = BuildAOIMask(options, width, height, out);

    Clear(out);
    for (std::size_t i = 0; i < labelling.Total(); ++i) out.AddObject();
    CBorders borders(labels, labelling, out);
    FinishLabels(labels, sets.Parents(), labelling, borders);
    for (const tqkit::CHoleOwner& owner : owners)
        labelling.stats[sets.Parents()[owner.hole]].above = sets.Parents()[owner.owner];
    FillObjects(labelling, width, height, options.excludeBorder, out);
    out.SetObjectCount(static_cast<int>(labelling.objectCount));
    out.GetAOIRect() = aoiRect;
    out.GetAOIMask() = std::move(mask);
    out.GetLabel().GetIndexImage() = std::move(labels);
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
