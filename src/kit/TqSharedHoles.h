// TqSharedHoles.h - which label owns each hole of a label image, decided from what the builder's
// first pass sees of its runs.
//
// A background region that does not reach the image border is a hole of a label that touches it
// (4-neighbours) and encloses it alone: with every pixel not of that label taken as background,
// the region cannot reach the border in 4-steps. A region that touches one label only is always
// enclosed by it alone. A region that no touching label encloses alone (a gap between labels
// that together close it) is nobody's hole: it joins the outer background.
#pragma once

#include "TqBorderFollow.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace tqkit {

// The root of `label` in a union-find forest of parent links; path halving keeps the trees flat
// without recursion and changes no set.
inline std::uint32_t FindRoot(std::vector<std::uint32_t>& parents, std::uint32_t label) {
    std::uint32_t* parent = parents.data();
    while (parent[label] != label) {
        parent[label] = parent[parent[label]];
        label = parent[label];
    }
    return label;
}

// A hole whose owner is not the label just above its first pixel: both as provisional roots.
struct CHoleOwner {
    std::uint32_t hole;
    std::uint32_t owner;
};

// Collects, row by row as the first pass labels the runs, the contacts between background runs
// (other than the outer background) and label runs, the first pixel of every background label
// and the bounding rectangle of every label. Its cost is per run, not per pixel.
//
// Provisional labels are handed out in raster order, each larger than the ones before; label 0 is
// the outer background; runs of key 0 are background. A label's runs must all carry that label
// (a label image's label is one set of the forest).
class CHoleContacts {
public:
    struct Box {
        std::int32_t x0 = std::numeric_limits<std::int32_t>::max(), y0 = 0, x1 = -1, y1 = -1;  // inclusive
    };
    struct First {
        std::uint32_t label;  // a background label, at the pixel where it was handed out
        std::int32_t x, y;
        std::uint32_t above;  // the label of the run just above that pixel
    };
    struct Contact {
        std::uint32_t background, label;
    };

    // `above` and `here` are the labelled runs of rows y - 1 and y, left to right (RUN has x0, x1
    // inclusive, key and label). isOuter(label) tells whether a background label has joined the
    // outer background by now; the contacts of such runs do not matter.
    template <class RUN, class IS_OUTER>
    void Row(const std::vector<RUN>& above, const std::vector<RUN>& here, int y, IS_OUTER isOuter) {
        const std::size_t count = here.size();
        std::size_t j = 0;  // into `above`: runs are met left to right, so it only moves on
        for (std::size_t i = 0; i < count; ++i) {
            const RUN& run = here[i];
            if (run.key != 0) {
                AddToBox(run.label, run.x0, run.x1, y);
                m_fresh = std::max(m_fresh, run.label + 1);
                continue;
            }
            const bool fresh = run.label >= m_fresh;
            if (run.label == 0 || (!fresh && isOuter(run.label))) continue;
            while (above[j].x1 < run.x0) ++j;  // a background run off the border has a row above
            if (fresh) {
                m_fresh = run.label + 1;
                m_firsts.push_back(First{run.label, run.x0, y, above[j].label});
            }
            // Only background that is not yet outer matters: its neighbours beside and above.
            if (i > 0) Touch(run, here[i - 1]);
            if (i + 1 < count) Touch(run, here[i + 1]);
            TouchOverlapping(run, above, j);
        }
        std::size_t k = 0;  // into `here`
        for (const RUN& run : above) {
            if (run.key != 0 || run.label == 0 || isOuter(run.label)) continue;
            while (k < count && here[k].x1 < run.x0) ++k;
            TouchOverlapping(run, here, k);
        }
    }

    const std::vector<First>& Firsts() const { return m_firsts; }
    const std::vector<Contact>& Contacts() const { return m_contacts; }
    const std::vector<Box>& Boxes() const { return m_boxes; }

private:
    // Contacts of a background run with the label runs of the row above or below that share a
    // column with it, from runs[first], the first one that ends at or after its start.
    template <class RUN>
    void TouchOverlapping(const RUN& background, const std::vector<RUN>& runs, std::size_t first) {
        for (std::size_t k = first; k < runs.size() && runs[k].x0 <= background.x1; ++k) Touch(background, runs[k]);
    }

    void AddToBox(std::uint32_t label, std::int32_t x0, std::int32_t x1, std::int32_t y) {
        if (label >= m_boxes.size()) m_boxes.resize(std::max<std::size_t>(label + 1, 2 * m_boxes.size()));
        Box& box = m_boxes[label];
        if (box.y1 < 0) box.y0 = y;
        box.x0 = std::min(box.x0, x0);
        box.x1 = std::max(box.x1, x1);
        box.y1 = y;
    }

    template <class RUN>
    void Touch(const RUN& background, const RUN& label) {
        if (label.key == 0) return;
        if (!m_contacts.empty() && m_contacts.back().background == background.label &&
            m_contacts.back().label == label.label)
            return;
        m_contacts.push_back(Contact{background.label, label.label});
    }

    std::uint32_t m_fresh = 1;
    std::vector<First> m_firsts;
    std::vector<Contact> m_contacts;
    std::vector<Box> m_boxes;
};

// `labels` holds the provisional label of every pixel after the first pass; `parent` is their
// union-find forest (parent[l] <= l, label 0 the outer background). Nobody's holes are joined to label 0 in `parent` (their roots get
// parent 0). Returns the holes owned by a label other than the one above their first pixel,
// which happens only when several touching labels enclose a hole alone: the first of them in
// raster order of its first pixel then owns it.
//
// Beyond the contacts, costs only for each hole that touches several labels, for each of them, a
// search from the hole within the label's bounding rectangle, which ends at the rectangle's edge
// (a hole between labels escapes the rectangle of each within a few steps).
std::vector<CHoleOwner> ResolveSharedHoles(const CHoleContacts& contacts, const CLabelRows& labels,
                                           std::vector<std::uint32_t>& parent);

}  // namespace tqkit
