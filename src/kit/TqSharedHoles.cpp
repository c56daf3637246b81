// Owners of the holes of a label image. One pass over the provisional labels finds, for every
// hole, the labels it touches; a hole touching one label is that label's. For the others, each
// label they touch is flooded once over its bounding rectangle: from the rectangle's edge through
// every pixel not of the label. A hole left unreached lies inside the label alone.
#include "TqSharedHoles.h"

#include <algorithm>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tqkit {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

struct CHoleInfo {
    std::uint32_t root;              // provisional root
    std::uint32_t first = kNone;     // first label root met touching it
    std::uint32_t last = kNone;      // last other label root recorded, to spare repeats
    std::uint32_t above = kNone;     // label root just above its first pixel
    std::int32_t firstX = -1, firstY = -1;
    bool several = false;
};

struct CRect32 {
    std::int32_t x0 = std::numeric_limits<std::int32_t>::max(), y0 = std::numeric_limits<std::int32_t>::max();
    std::int32_t x1 = -1, y1 = -1;  // inclusive
};

class CHoleResolver {
public:
    CHoleResolver(const CLabelRows& labels, std::vector<std::uint32_t>& parent, const std::vector<unsigned char>& fg)
        : m_image(labels), m_parent(parent), m_foreground(fg) {}

    std::vector<CHoleOwner> Run() {
        if (!FindHoles()) return {};
        ScanContacts();
        std::vector<CHoleOwner> owners;
        if (m_pairs.empty()) return owners;
        std::sort(m_pairs.begin(), m_pairs.end(), [](const Pair& a, const Pair& b) {
            return a.label != b.label ? a.label < b.label : a.hole < b.hole;
        });
        m_pairs.erase(std::unique(m_pairs.begin(), m_pairs.end(),
                                  [](const Pair& a, const Pair& b) { return a.label == b.label && a.hole == b.hole; }),
                      m_pairs.end());
        FindBoxes();
        // enclosers[hole slot]: the smallest label root that encloses it alone, and whether the
        // label above is one.
        std::vector<std::uint32_t> smallest(m_holes.size(), kNone);
        std::vector<unsigned char> aboveEncloses(m_holes.size(), 0);
        for (std::size_t begin = 0; begin < m_pairs.size();) {
            std::size_t end = begin;
            while (end < m_pairs.size() && m_pairs[end].label == m_pairs[begin].label) ++end;
            // A hole whose first pixel lies outside the label's rectangle is not inside it; a
            // label with only such holes needs no flood.
            m_box = m_boxes[m_boxOf[m_pairs[begin].label]];
            bool any = false;
            for (std::size_t k = begin; k < end && !any; ++k) any = InBox(m_holes[m_pairs[k].hole]);
            if (any) Flood(m_pairs[begin].label);
            for (std::size_t k = begin; k < end && any; ++k) {
                const CHoleInfo& hole = m_holes[m_pairs[k].hole];
                if (!InsideAlone(hole, m_pairs[k].label)) continue;
                smallest[m_pairs[k].hole] = std::min(smallest[m_pairs[k].hole], m_pairs[k].label);
                if (m_pairs[k].label == hole.above) aboveEncloses[m_pairs[k].hole] = 1;
            }
            begin = end;
        }
        for (std::size_t s = 0; s < m_holes.size(); ++s) {
            const CHoleInfo& hole = m_holes[s];
            if (!hole.several) continue;
            if (smallest[s] == kNone) m_parent[hole.root] = 0;  // nobody's hole: outer background
            else if (!aboveEncloses[s]) owners.push_back(CHoleOwner{hole.root, smallest[s]});
        }
        return owners;
    }

private:
    struct Pair {
        std::uint32_t hole;   // slot in m_holes
        std::uint32_t label;  // label root
    };

    // The root of every provisional label and a slot for every hole root; false when no hole.
    bool FindHoles() {
        const std::size_t n = m_parent.size();
        m_root.resize(n);
        m_slot.assign(n, kNone);
        for (std::size_t l = 0; l < n; ++l) {
            const std::uint32_t p = m_parent[l];
            m_root[l] = p == l ? static_cast<std::uint32_t>(l) : m_root[p];
            if (p == l && l != 0 && !m_foreground[l]) {
                m_slot[l] = static_cast<std::uint32_t>(m_holes.size());
                m_holes.push_back(CHoleInfo{static_cast<std::uint32_t>(l)});
            }
        }
        return !m_holes.empty();
    }

    // One pass: every pair of 4-neighbours with different provisional labels is a possible
    // contact between a hole and a label.
    void ScanContacts() {
        const int width = m_image.width;
        for (int y = 1; y < m_image.height; ++y) {  // holes never lie in row 0
            const std::uint32_t* row = m_image.labels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
            const std::uint32_t* up = row - width;
            std::uint32_t lastHere = row[0], lastAbove = up[0];
            if (row[0] != up[0]) Contact(row[0], up[0], 0, y, true);
            for (int x = 1; x < width;) {
                // Most stretches of a label image are one label above and beside: a chunk whose
                // pixels equal their upper and left neighbours is passed at once.
                if (x + kChunk <= width && SameAsNeighbours(row + x, up + x)) {
                    x += kChunk;
                    continue;
                }
                const int end = std::min(width, x + kChunk);
                for (; x < end; ++x) {
                    const std::uint32_t a = row[x];
                    // A run lies on one run above for many pixels: each pair is looked at once.
                    if (a != up[x] && (a != lastHere || up[x] != lastAbove)) {
                        lastHere = a;
                        lastAbove = up[x];
                        Contact(a, up[x], x, y, true);
                    }
                    if (a != row[x - 1]) Contact(a, row[x - 1], x, y, false);
                }
            }
        }
        for (CHoleInfo& hole : m_holes)
            if (hole.several) m_pairs.push_back(Pair{m_slot[hole.root], hole.first});
    }

    static constexpr int kChunk = 16;

    // Whether p[0 .. kChunk-1] equal up[0 .. kChunk-1] and p[-1 .. kChunk-2].
    static bool SameAsNeighbours(const std::uint32_t* p, const std::uint32_t* up) {
#ifdef __SSE2__
        __m128i same = _mm_set1_epi32(-1);
        for (int k = 0; k < kChunk; k += 4) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
            const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + k));
            const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k - 1));
            same = _mm_and_si128(same, _mm_and_si128(_mm_cmpeq_epi32(here, above), _mm_cmpeq_epi32(here, left)));
        }
        return _mm_movemask_epi8(same) == 0xFFFF;
#else
        std::uint32_t differ = 0;
        for (int k = 0; k < kChunk; ++k) differ |= (p[k] ^ up[k]) | (p[k] ^ p[k - 1]);
        return differ == 0;
#endif
    }

    // Pixel (x, y) has provisional label `here`; its neighbour above or to the left has `there`.
    void Contact(std::uint32_t here, std::uint32_t there, int x, int y, bool fromAbove) {
        const std::uint32_t a = m_root[here], b = m_root[there];
        if (a == b) return;
        const std::uint32_t holeA = m_slot[a], holeB = m_slot[b];
        if (holeA != kNone && m_foreground[b]) {
            CHoleInfo& hole = m_holes[holeA];
            // The first pixel of a hole always has a label above it, met here first.
            if (fromAbove && hole.firstY < 0) {
                hole.firstX = x;
                hole.firstY = y;
                hole.above = b;
            }
            Touch(holeA, b);
        } else if (holeB != kNone && m_foreground[a]) {
            Touch(holeB, a);
        }
    }

    void Touch(std::uint32_t slot, std::uint32_t label) {
        CHoleInfo& hole = m_holes[slot];
        if (hole.first == kNone) {
            hole.first = label;
        } else if (label != hole.first && label != hole.last) {
            hole.several = true;
            hole.last = label;
            m_pairs.push_back(Pair{slot, label});
        }
    }

    // The bounding rectangles of the labels that touch a shared hole, from the runs of each row.
    void FindBoxes() {
        m_boxOf.assign(m_parent.size(), kNone);
        for (const Pair& pair : m_pairs)
            if (m_boxOf[pair.label] == kNone) {
                m_boxOf[pair.label] = static_cast<std::uint32_t>(m_boxes.size());
                m_boxes.emplace_back();
            }
        const int width = m_image.width;
        for (int y = 0; y < m_image.height; ++y) {
            const std::uint32_t* row = m_image.labels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
            for (int x = 0; x < width;) {
                const std::uint32_t provisional = row[x];
                int end = x + 1;
                while (end < width && row[end] == provisional) ++end;
                const std::uint32_t box = m_boxOf[m_root[provisional]];
                if (box != kNone) {
                    CRect32& r = m_boxes[box];
                    r.x0 = std::min(r.x0, x);
                    r.x1 = std::max(r.x1, end - 1);
                    r.y0 = std::min(r.y0, y);
                    r.y1 = y;
                }
                x = end;
            }
        }
    }

    // Marks, within the label's rectangle, the pixels not of the label that reach the rectangle's
    // edge in 4-steps through pixels not of the label: they reach the image border, since
    // everything outside the rectangle is not of the label.
    void Flood(std::uint32_t label) {
        const int w = m_box.x1 - m_box.x0 + 1, h = m_box.y1 - m_box.y0 + 1;
        m_state.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), kOpen);
        for (int y = 0; y < h; ++y) {
            const std::uint32_t* row = m_image.labels +
                                       static_cast<std::size_t>(y + m_box.y0) * static_cast<std::size_t>(m_image.width) +
                                       m_box.x0;
            unsigned char* state = &m_state[static_cast<std::size_t>(y) * static_cast<std::size_t>(w)];
            for (int x = 0; x < w; ++x)
                if (m_root[row[x]] == label) state[x] = kWall;
        }
        m_stack.clear();
        for (int x = 0; x < w; ++x) {
            Reach(x, 0, w);
            Reach(x, h - 1, w);
        }
        for (int y = 0; y < h; ++y) {
            Reach(0, y, w);
            Reach(w - 1, y, w);
        }
        while (!m_stack.empty()) {
            const std::size_t i = m_stack.back();
            m_stack.pop_back();
            const int x = static_cast<int>(i % static_cast<std::size_t>(w)), y = static_cast<int>(i / static_cast<std::size_t>(w));
            if (x > 0) Reach(x - 1, y, w);
            if (x + 1 < w) Reach(x + 1, y, w);
            if (y > 0) Reach(x, y - 1, w);
            if (y + 1 < h) Reach(x, y + 1, w);
        }
    }

    void Reach(int x, int y, int w) {
        const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
        if (m_state[i] != kOpen) return;
        m_state[i] = kReached;
        m_stack.push_back(i);
    }

    // Whether the last flooded label encloses the hole alone.
    bool InBox(const CHoleInfo& hole) const {
        return hole.firstX >= m_box.x0 && hole.firstX <= m_box.x1 && hole.firstY >= m_box.y0 && hole.firstY <= m_box.y1;
    }

    bool InsideAlone(const CHoleInfo& hole, std::uint32_t) const {
        if (!InBox(hole)) return false;
        const int w = m_box.x1 - m_box.x0 + 1;
        const std::size_t i = static_cast<std::size_t>(hole.firstY - m_box.y0) * static_cast<std::size_t>(w) +
                              static_cast<std::size_t>(hole.firstX - m_box.x0);
        return m_state[i] == kOpen;
    }

    static constexpr unsigned char kOpen = 0, kWall = 1, kReached = 2;

    const CLabelRows& m_image;
    std::vector<std::uint32_t>& m_parent;
    const std::vector<unsigned char>& m_foreground;
    std::vector<std::uint32_t> m_root, m_slot, m_boxOf;
    std::vector<CHoleInfo> m_holes;
    std::vector<Pair> m_pairs;
    std::vector<CRect32> m_boxes;
    CRect32 m_box;
    std::vector<unsigned char> m_state;
    std::vector<std::size_t> m_stack;
};

}  // namespace

std::vector<CHoleOwner> ResolveSharedHoles(const CLabelRows& labels, std::vector<std::uint32_t>& parent,
                                           const std::vector<unsigned char>& foreground) {
    return CHoleResolver(labels, parent, foreground).Run();
}

}  // namespace tqkit
