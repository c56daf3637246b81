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
//
// A large mask, with more than one thread in the thread setting (TqThreads.h), is labelled in
// strips of rows at once (see "Strips" below), with the same result to the byte; small masks, one
// thread and label images take the serial path above. Label images stay serial: their shared holes
// are decided from contacts gathered along the whole first pass.
#include "TqBorderFollow.h"
#include "TqImaging.h"
#include "TqSegmentBuilder.h"
#include "TqSharedHoles.h"
#include "TqThreads.h"

#include <algorithm>
#include <climits>
#include <cstddef>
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
    // A forest given as its parent links and the labels' input bytes (parent[i] <= i).
    CLabelSets(std::vector<std::uint32_t> parent, std::vector<unsigned char> value)
        : m_parent(std::move(parent)), m_value(std::move(value)) {}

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
    std::vector<unsigned char>& Values() { return m_value; }
    std::size_t Size() const { return m_parent.size(); }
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

// The runs of the first and the last row of a strip, with their strip's provisional labels.
struct CStripEdges {
    std::vector<CRun> top;
    std::vector<CRun> bottom;
};

// Pass 1: labels every run of rows y0 .. y1-1 of `input` provisionally and writes the labels into
// `labels`. Row y0 links to nothing above; background runs on the image's border (not the rows'
// ends) join the outer background. `edges`, when given, receives the runs of rows y0 and y1-1.
template <class PIXEL, class FOREGROUND>
void LabelRuns(const CTqImage& input, CTqDWImage& labels, CLabelSets& sets, FOREGROUND foreground, int y0, int y1,
               CStripEdges* edges) {
    const int width = input.GetWidth();
    const int height = input.GetHeight();
    unsigned char* const* src = input.Get2DData();
    std::vector<CRun> above, here;
    for (int y = y0; y < y1; ++y) {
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
        if (edges && y == y0) edges->top = here;
        above.swap(here);
    }
    if (edges) edges->bottom = std::move(above);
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

// The next object and hole numbers at a provisional label: the first numbers of the objects and
// holes whose roots come at or after it.
struct CNextNumbers {
    std::uint32_t object;
    std::uint32_t hole;
};

// The objects' statistics by final label (index 0 unused: the outer background).
struct CLabelling {
    std::vector<CObjectStats> stats;
    std::size_t objectCount = 0;
    std::size_t holeCount = 0;
    std::vector<CNextNumbers> atMarks;  // the next numbers at each mark given to NumberSets
    std::size_t Total() const { return objectCount + holeCount; }
};

// Numbers the sets, in place: objects first, then holes, each in raster order of their roots.
// Every background root other than the outer one never reached the border, so it is a hole.
// A root takes its number; any other label copies its parent's, which is smaller and so final.
// For each of the ascending provisional labels `marks`, the numbers handed out next there are
// noted in atMarks.
CLabelling NumberSets(CLabelSets& sets, const std::vector<std::uint32_t>& marks = {}) {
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
    const auto number = [&](std::size_t from, std::size_t to) {
        for (std::size_t l = from; l < to; ++l) {
            if (finalOf[l] == l) {
                finalOf[l] = sets.IsForeground(l) ? nextObject++ : nextHole++;
                result.stats[finalOf[l]].value = sets.Value(l);
            } else {
                finalOf[l] = finalOf[finalOf[l]];
            }
        }
    };
    std::size_t from = 1;
    for (std::uint32_t mark : marks) {
        const std::size_t to = std::clamp<std::size_t>(mark, from, provisional);
        number(from, to);
        result.atMarks.push_back(CNextNumbers{nextObject, nextHole});
        from = to;
    }
    number(from, provisional);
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

// Follows the border of the object labelled `label` in the final label image into `object`;
// `chain` is a buffer reused from object to object.
void FollowBorder(const tqkit::CLabelRows& image, std::uint32_t label, const CObjectStats& s, CTqSegObject* object,
                  std::vector<CPoint>& chain) {
    const CPoint first(s.firstX, s.firstY);
    if (s.count == 1) {
        // Nothing to walk around; this spares a visit to the label image for each speck.
        object->SetBoundary(&first, 1);
        return;
    }
    if (!tqkit::FollowOuterBorder(image, label, first, static_cast<std::size_t>(INT_MAX), chain))
        throw CSegmentFailure();
    object->SetBoundary(chain.data(), static_cast<int>(chain.size()));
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
        FollowBorder(m_image, label, s, m_out.GetSO(static_cast<int>(label) - 1), m_chain);
    }

private:
    tqkit::CLabelRows m_image;
    std::vector<CObjectStats>& m_stats;
    CTqSegmentation& m_out;
    std::vector<CPoint> m_chain;
};

// Rewrites one row of provisional labels with their final labels `map[provisional]` and calls
// addRun(label, x0, x1) for each run of equal final label, in order. Pixels whose label stays (the
// outer background: 0 and 0) are not written, so that rows of background are only read.
template <class ADD_RUN>
inline void MapRow(std::uint32_t* lab, int width, const std::uint32_t* map, ADD_RUN&& addRun) {
    std::uint32_t runLabel = map[lab[0]];
    int runStart = 0;
    int x = 0;
    while (x < width) {
        const std::uint32_t provisional = lab[x];
        int end = x + 1;
        while (end < width && lab[end] == provisional) ++end;
        const std::uint32_t l = map[provisional];
        if (l != runLabel) {
            addRun(runLabel, runStart, x - 1);
            runLabel = l;
            runStart = x;
        }
        if (l != provisional) std::fill(lab + x, lab + end, l);
        x = end;
    }
    addRun(runLabel, runStart, width - 1);
}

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
    for (int y = 0; y < height; ++y) {
        std::uint32_t* lab = labels.GetRow(y);
        const std::uint32_t* labUp = y > 0 ? labels.GetRow(y - 1) : nullptr;
        MapRow(lab, width, map, [&](std::uint32_t label, int x0, int x1) {
            if (label == kOuter) return;
            AddRun(stats[label], x0, x1, y, labUp);
            seenHere.push_back(label);
        });
        for (std::uint32_t label : seenAbove)
            if (stats[label].maxY == y - 1) borders.Follow(label);
        seenAbove.swap(seenHere);
        seenHere.clear();
    }
    for (std::size_t label = 1; label < stats.size(); ++label) borders.Follow(static_cast<std::uint32_t>(label));
}

// ---------------------------------------------------------------------------------------------
// Assembling the segmentation

// The first row of band `band` of `bands` equal bands of `height` rows (band `bands` is the end).
int BandRow(int band, int bands, int height) {
    return static_cast<int>(std::int64_t{band} * height / bands);
}

// Calls body(y0, y1) for each of `bands` bands of rows, on the threads of the setting; with one
// band, on the calling thread.
template <class BODY>
void ForEachBand(int height, int bands, const BODY& body) {
    if (bands <= 1) {
        body(0, height);
        return;
    }
    TqForEachRange(bands, [&](int begin, int end) { body(BandRow(begin, bands, height), BandRow(end, bands, height)); });
}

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

// The AOI mask the options ask for, filled in `bands` bands of rows. The input is no longer read,
// so the old mask may be reused even when it is the input.
CTqBImage BuildAOIMask(const TqSegmentationOptions& options, int width, int height, CTqSegmentation& out,
                       int bands = 1) {
    CTqBImage mask;
    if (options.aoiMask == &out.GetAOIMask()) {
        mask = std::move(out.GetAOIMask());
        return mask;
    }
    if (!TakeOver(out.GetAOIMask(), mask, width, height, 1) && !mask.Create(width, height)) throw CSegmentFailure();
    unsigned char* const* rows = mask.Get2DData();
    const auto rowBytes = static_cast<std::size_t>(width);
    ForEachBand(height, bands, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            if (options.aoiMask) std::memcpy(rows[y], options.aoiMask->Get2DData()[y], rowBytes);
            else std::memset(rows[y], 255, rowBytes);
        }
    });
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

// The fields of the object at `position` from its statistics, all but its children.
void FillObject(const CLabelling& labelling, std::size_t position, int width, int height, bool excludeBorder,
                CTqSegObject* object) {
    const CObjectStats& s = labelling.stats[position + 1];
    object->m_nID = static_cast<int>(position + 1);
    object->m_nObjectNumber = static_cast<int>(position + 1);
    object->m_byObjectValue = s.value;
    object->m_rcMER = CRect(s.minX, s.minY, s.maxX + 1, s.maxY + 1);
    object->m_ptTL = CPoint(s.firstX, s.firstY);
    object->SetPixelCount(static_cast<int>(std::min<std::int64_t>(s.count, INT_MAX)));
    object->m_nParentID = ParentOf(position, s, labelling.objectCount);
    const bool onBorder = s.minX == 0 || s.minY == 0 || s.maxX == width - 1 || s.maxY == height - 1;
    object->m_nValid = excludeBorder && onBorder ? 0 : 1;
}

// Lists every object with a parent among its parent's children, in increasing position.
void ListChildren(CTqSegmentation& out) {
    for (int i = 0; i < out.GetTotalCount(); ++i) {
        const int parent = out.GetSO(i)->m_nParentID;
        if (parent >= 0) out.GetSO(parent)->m_arrChildID.Add(static_cast<unsigned>(i));
    }
}

void FillObjects(const CLabelling& labelling, int width, int height, bool excludeBorder, CTqSegmentation& out) {
    for (std::size_t i = 0; i < labelling.Total(); ++i)
        FillObject(labelling, i, width, height, excludeBorder, out.GetSO(static_cast<int>(i)));
    ListChildren(out);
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

// Puts the object count, the area of interest and the label image into `out`.
void Store(const CLabelling& labelling, const CRect& aoiRect, CTqBImage& mask, CTqDWImage& labels,
           CTqSegmentation& out) {
    out.SetObjectCount(static_cast<int>(labelling.objectCount));
    out.GetAOIRect() = aoiRect;
    out.GetAOIMask() = std::move(mask);
    out.GetLabel().GetIndexImage() = std::move(labels);
}

CRect AOIRectFor(const CTqImage& input, const TqSegmentationOptions& options) {
    return options.hasAOIRect ? TqClipToImage(options.aoiRect, input) : CRect(0, 0, input.GetWidth(), input.GetHeight());
}

// ---------------------------------------------------------------------------------------------
// Strips: a large mask labelled in bands of rows at once
//
// Pass 1 runs in strips of rows, each with a forest of its own strip-local labels (0 the outer
// background). The forests are then laid end to end: local label l of a strip becomes
// offset + l, the offset being the sizes of the forests before it, and its local 0 one more label
// of the outer background. So the labels are in raster order as in the serial pass (there are
// only more of them, from the strips' first rows), the root of a set is still its smallest label,
// the label of its first pixel, and the sets are numbered as the serial pass numbers them. The
// first row of each strip is then linked to the last row of the strip above by the rules of the
// pass. Pass 2 runs per strip as well: the objects and holes whose first pixel lies in a strip
// take consecutive numbers, so the strip gathers their statistics in place; an object reaching
// into the strip from above shows in its first row, and the strip gathers those apart, to be
// added in strip order afterwards. An object within a strip, below its first row, has its border
// followed in the strip's pass 2, as in FinishLabels; the others have theirs followed last, in
// parallel over the objects.

// Below this many pixels the strips cost more than they save.
constexpr std::uint64_t kMinStripPixels = std::uint64_t{1} << 18;
// More strips than threads even out strips of unequal work.
constexpr int kStripsPerThread = 2;

struct CStrip {
    int y0 = 0, y1 = 0;                  // its rows
    CLabelSets sets;                     // pass 1's strip-local labels
    CStripEdges edges;                   // the runs of its first and last rows
    std::uint32_t offset = 0;            // the label of its local label 0 in the joined forest
    CNextNumbers first{}, end{};         // the numbers of the objects and holes that start in it
    std::vector<std::uint32_t> carried;  // final labels reaching into it from above, ascending
    std::vector<CObjectStats> carriedStats;  // their statistics within the strip
};

std::uint32_t JoinedLabel(std::uint32_t local, std::uint32_t offset) { return local == kOuter ? kOuter : offset + local; }

// Pass 1 for every strip, each on its own forest. Meanwhile the first task frees the objects `out`
// held before (freeing them one by one is otherwise the longest serial step).
void LabelStrips(const CTqImage& input, CTqDWImage& labels, std::vector<CStrip>& strips, CTqSegmentation& out) {
    TqForEachRange(static_cast<int>(strips.size()) + 1, [&](int begin, int end) {
        for (int i = begin; i < end; ++i) {
            if (i == 0) {
                out.RemoveAll();
                continue;
            }
            CStrip& strip = strips[static_cast<std::size_t>(i - 1)];
            LabelRuns<unsigned char>(input, labels, strip.sets, CMaskRuns{strip.sets}, strip.y0, strip.y1, &strip.edges);
        }
    });
}

// The strips' forests laid end to end in one; each strip's forest is freed on the way.
CLabelSets JoinForests(std::vector<CStrip>& strips) {
    std::size_t total = 0;
    for (CStrip& strip : strips) {
        strip.offset = static_cast<std::uint32_t>(total);  // FitStrips keeps every label in range
        total += strip.sets.Size();
    }
    std::vector<std::uint32_t> parents(total);
    std::vector<unsigned char> values(total);
    TqForEachRange(static_cast<int>(strips.size()), [&](int begin, int end) {
        for (int i = begin; i < end; ++i) {
            CStrip& strip = strips[static_cast<std::size_t>(i)];
            const std::vector<std::uint32_t>& local = strip.sets.Parents();
            std::uint32_t* joined = parents.data() + strip.offset;
            joined[0] = kOuter;
            for (std::size_t l = 1; l < local.size(); ++l) joined[l] = JoinedLabel(local[l], strip.offset);
            std::copy(strip.sets.Values().begin(), strip.sets.Values().end(), values.begin() + strip.offset);
            strip.sets = CLabelSets();
        }
    });
    return CLabelSets(std::move(parents), std::move(values));
}

// Links the runs of a strip's first row to those of the last row of the strip above, as pass 1
// links a row to the one above: foreground 8-wise, background 4-wise.
void LinkSeam(const CStrip& upper, const CStrip& lower, CLabelSets& sets) {
    const std::vector<CRun>& above = upper.edges.bottom;
    std::size_t k = 0;
    for (const CRun& run : lower.edges.top) {
        while (k < above.size() && above[k].x1 < run.x0 - 1) ++k;
        const int reach = run.key == 0 ? 0 : 1;  // how far beyond its ends a run touches the row above
        const std::uint32_t label = JoinedLabel(run.label, lower.offset);
        for (std::size_t j = k; j < above.size() && above[j].x0 <= run.x1 + reach; ++j)
            if (above[j].key == run.key && above[j].x1 + reach >= run.x0)
                sets.Union(label, JoinedLabel(above[j].label, upper.offset));
    }
}

inline void AddCarried(CObjectStats& s, const CObjectStats& more) {
    s.count += more.count;
    s.minX = std::min(s.minX, more.minX);
    s.maxX = std::max(s.maxX, more.maxX);
    s.maxY = std::max(s.maxY, more.maxY);
}

// Pass 2 for one strip: final labels and statistics, those of the objects from above apart. An
// object that starts and ends within the strip has its border followed as soon as it ends, as in
// FinishLabels, when the rows around it are final and in the cache (not when it starts in the
// strip's first row: the row above belongs to the strip above).
void FinishStrip(CTqDWImage& labels, const std::vector<std::uint32_t>& finalOf, CStrip& strip,
                 std::vector<CObjectStats>& stats, CBorders& borders) {
    const int width = labels.GetWidth();
    const std::uint32_t* map = finalOf.data() + strip.offset;  // the strip's local labels, final
    const std::uint32_t objects = strip.end.object - strip.first.object;
    const std::uint32_t holes = strip.end.hole - strip.first.hole;
    const auto startsHere = [&](std::uint32_t label) {
        return label - strip.first.object < objects || label - strip.first.hole < holes;
    };
    const std::uint32_t* top = labels.GetRow(strip.y0);
    for (int x = 0; x < width; ++x) {
        const std::uint32_t label = map[top[x]];
        if (label != kOuter && !startsHere(label) && (strip.carried.empty() || strip.carried.back() != label))
            strip.carried.push_back(label);
    }
    std::sort(strip.carried.begin(), strip.carried.end());
    strip.carried.erase(std::unique(strip.carried.begin(), strip.carried.end()), strip.carried.end());
    strip.carriedStats.assign(strip.carried.size(), CObjectStats{});
    const int firstFollowed = strip.y0 == 0 ? 0 : strip.y0 + 1;  // the first row of objects followed here
    std::vector<std::uint32_t> seenAbove, seenHere;
    for (int y = strip.y0; y < strip.y1; ++y) {
        MapRow(labels.GetRow(y), width, map, [&](std::uint32_t label, int x0, int x1) {
            if (label == kOuter) return;
            if (startsHere(label)) {
                AddRun(stats[label], x0, x1, y, nullptr);
                seenHere.push_back(label);
            } else {
                const auto at = std::lower_bound(strip.carried.begin(), strip.carried.end(), label);
                AddRun(strip.carriedStats[static_cast<std::size_t>(at - strip.carried.begin())], x0, x1, y, nullptr);
            }
        });
        for (std::uint32_t label : seenAbove)
            if (stats[label].maxY == y - 1 && stats[label].firstY >= firstFollowed) borders.Follow(label);
        seenAbove.swap(seenHere);
        seenHere.clear();
    }
}

// Pass 2 for every strip, then the statistics of the objects reaching across strips, in order.
void FinishStrips(CTqDWImage& labels, const std::vector<std::uint32_t>& finalOf, std::vector<CStrip>& strips,
                  CLabelling& labelling, CTqSegmentation& out) {
    TqForEachRange(static_cast<int>(strips.size()), [&](int begin, int end) {
        CBorders borders(labels, labelling, out);
        for (int i = begin; i < end; ++i)
            FinishStrip(labels, finalOf, strips[static_cast<std::size_t>(i)], labelling.stats, borders);
    });
    for (const CStrip& strip : strips)
        for (std::size_t i = 0; i < strip.carried.size(); ++i)
            AddCarried(labelling.stats[strip.carried[i]], strip.carriedStats[i]);
}

// The label above each object's first pixel, the borders not followed yet and the objects' fields
// but their children, in parallel over the objects.
void FollowBorders(const CTqDWImage& labels, CLabelling& labelling, bool excludeBorder, CTqSegmentation& out) {
    TqForEachRange(static_cast<int>(labelling.Total()), [&](int begin, int end) {
        CBorders borders(labels, labelling, out);
        for (int i = begin; i < end; ++i) {
            const auto label = static_cast<std::uint32_t>(i + 1);
            CObjectStats& s = labelling.stats[label];
            s.above = s.firstY > 0 ? labels.GetRow(s.firstY - 1)[s.firstX] : kOuter;
            borders.Follow(label);
            FillObject(labelling, static_cast<std::size_t>(i), labels.GetWidth(), labels.GetHeight(), excludeBorder,
                       out.GetSO(i));
        }
    });
}

// Build for a mask in `stripCount` strips: the same steps as the serial path, in parallel.
void BuildInStrips(const CTqImage& input, const TqSegmentationOptions& options, int stripCount, CTqSegmentation& out) {
    const int height = input.GetHeight();
    const CRect aoiRect = AOIRectFor(input, options);
    CTqDWImage labels = LabelImageFor(input, out);
    std::vector<CStrip> strips(static_cast<std::size_t>(stripCount));
    for (int i = 0; i < stripCount; ++i) {
        strips[static_cast<std::size_t>(i)].y0 = BandRow(i, stripCount, height);
        strips[static_cast<std::size_t>(i)].y1 = BandRow(i + 1, stripCount, height);
    }
    LabelStrips(input, labels, strips, out);
    CLabelSets sets = JoinForests(strips);
    for (std::size_t i = 1; i < strips.size(); ++i) LinkSeam(strips[i - 1], strips[i], sets);
    std::vector<std::uint32_t> offsets;
    for (const CStrip& strip : strips) offsets.push_back(strip.offset);
    CLabelling labelling = NumberSets(sets, offsets);
    for (std::size_t i = 0; i < strips.size(); ++i) {
        strips[i].first = labelling.atMarks[i];
        strips[i].end = i + 1 < strips.size() ? labelling.atMarks[i + 1]
                                              : CNextNumbers{static_cast<std::uint32_t>(labelling.objectCount + 1),
                                                             static_cast<std::uint32_t>(labelling.Total() + 1)};
    }
    // From here on `input` is not read again; it may be the segmentation's own AOI mask.
    CTqBImage mask = BuildAOIMask(options, input.GetWidth(), height, out, stripCount);

    Clear(out);
    for (std::size_t i = 0; i < labelling.Total(); ++i) out.AddObject();
    FinishStrips(labels, sets.Parents(), strips, labelling, out);
    FollowBorders(labels, labelling, options.excludeBorder, out);
    ListChildren(out);
    Store(labelling, aoiRect, mask, labels, out);
}

// ---------------------------------------------------------------------------------------------
// The serial path, and the entry points

// `strips` strips for a mask of width x height, at most one per row; 1 (the serial pass) when the
// labels might not fit their type: every run may take a label, and every strip one more.
int FitStrips(int width, int height, std::int64_t strips) {
    const auto fitted = static_cast<int>(std::clamp<std::int64_t>(strips, 1, std::max(1, height)));
    const std::uint64_t pixels = static_cast<std::uint64_t>(std::max(0, width)) * static_cast<std::uint64_t>(std::max(0, height));
    return pixels + static_cast<std::uint64_t>(fitted) < kNoLabel ? fitted : 1;
}

// The strips for a mask: as many as asked for, or kChooseStrips for MaskStripCount's choice.
constexpr int kChooseStrips = 0;

int StripsFor(const CTqImage& mask, int strips) {
    if (strips == kChooseStrips) return tqkit::MaskStripCount(mask.GetWidth(), mask.GetHeight(), TqGetThreadCount());
    return FitStrips(mask.GetWidth(), mask.GetHeight(), strips);
}

void Build(const CTqImage& input, const TqSegmentationOptions& options, CTqSegmentation& out, int strips) {
    const int width = input.GetWidth();
    const int height = input.GetHeight();
    if (input.GetBytesPerPixel() == 1) {
        strips = StripsFor(input, strips);
        if (strips > 1) {
            BuildInStrips(input, options, strips, out);
            return;
        }
    }
    const CRect aoiRect = AOIRectFor(input, options);
    CTqDWImage labels = LabelImageFor(input, out);
    CLabelSets sets;
    std::vector<tqkit::CHoleOwner> owners;
    if (input.GetBytesPerPixel() == 1) {
        LabelRuns<unsigned char>(input, labels, sets, CMaskRuns{sets}, 0, height, nullptr);
    } else {
        CLabelIndex index;
        tqkit::CHoleContacts contacts;
        LabelRuns<std::uint32_t>(input, labels, sets, CLabelRuns{sets, index, contacts}, 0, height, nullptr);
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
    Store(labelling, aoiRect, mask, labels, out);
}

int BuildOrClear(const CTqImage& input, int bytesPerPixel, const TqSegmentationOptions& options,
                 CTqSegmentation& out, int strips = kChooseStrips) {
    if (IsUsable(input, bytesPerPixel, options)) {
        try {
            Build(input, options, out, strips);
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

int tqkit::MaskStripCount(int width, int height, int threads) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(std::max(0, width)) * static_cast<std::uint64_t>(std::max(0, height));
    if (threads <= 1 || pixels < kMinStripPixels) return 1;
    return FitStrips(width, height, std::int64_t{threads} * kStripsPerThread);
}

int tqkit::SegmentMaskInStrips(const CTqImage& mask, const TqSegmentationOptions& options, int strips,
                               CTqSegmentation& out) {
    return BuildOrClear(mask, 1, options, out, std::max(1, strips));
}

int CTqSegmentation::CreateFromMask(const CTqImage& mask, const TqSegmentationOptions& options) {
    return BuildOrClear(mask, 1, options, *this);
}

int CTqSegmentation::CreateFromLabels(const CTqImage& labels, const TqSegmentationOptions& options) {
    return BuildOrClear(labels, 4, options, *this);
}

int TqSegmentBinaryImage(const CTqImage& binary, CTqSegmentation& out) { return out.CreateFromMask(binary); }
