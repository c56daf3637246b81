// Owners of the holes of a label image. The first pass's contacts tell, for every hole, the labels
// it touches; a hole touching one label is that label's. For the others, a search from the hole
// through the pixels not of each label it touches, within the label's bounding rectangle, tells
// whether it escapes the label: one that never reaches the rectangle's edge lies inside it alone.
#include "TqSharedHoles.h"

namespace tqkit {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

struct CHoleInfo {
    std::uint32_t root;           // provisional root, the label of its first pixel
    std::int32_t firstX, firstY;  // its first pixel
    std::uint32_t above;          // label root just above its first pixel
    std::uint32_t first = kNone;  // first label root met touching it
    std::uint32_t last = kNone;   // last other label root recorded, to spare repeats
    bool several = false;
};

class CHoleResolver {
public:
    CHoleResolver(const CHoleContacts& contacts, const CLabelRows& labels, std::vector<std::uint32_t>& parent)
        : m_contacts(contacts), m_image(labels), m_parent(parent) {}

    std::vector<CHoleOwner> Run() {
        if (!FindHoles()) return {};
        for (const CHoleContacts::Contact& contact : m_contacts.Contacts()) {
            const std::uint32_t slot = m_slot[Find(contact.background)];
            if (slot != kNone) Touch(slot, Find(contact.label));
        }
        for (CHoleInfo& hole : m_holes)
            if (hole.several) m_pairs.push_back(Pair{m_slot[hole.root], hole.first});
        if (m_pairs.empty()) return {};
        GroupByLabel();
        return Decide();
    }

private:
    struct Pair {
        std::uint32_t hole;   // slot in m_holes
        std::uint32_t label;  // label root
    };

    std::uint32_t Find(std::uint32_t label) { return FindRoot(m_parent, label); }

    // Every hole is the set of a background label handed out at its first pixel that is still a
    // root apart from the outer background; false when there is none.
    bool FindHoles() {
        for (const CHoleContacts::First& first : m_contacts.Firsts()) {
            if (m_parent[first.label] != first.label) continue;
            if (m_slot.empty()) m_slot.assign(m_parent.size(), kNone);
            m_slot[first.label] = static_cast<std::uint32_t>(m_holes.size());
            m_holes.push_back(CHoleInfo{first.label, first.x, first.y, Find(first.above)});
        }
        return !m_holes.empty();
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

    // Orders the pairs by label, in linear time (a counting sort over the labels); a pair met twice
    // only costs a second search.
    void GroupByLabel() {
        std::vector<std::uint32_t> start(m_parent.size() + 1, 0);
        for (const Pair& pair : m_pairs) ++start[pair.label + 1];
        for (std::size_t l = 1; l < start.size(); ++l) start[l] += start[l - 1];
        std::vector<Pair> grouped(m_pairs.size());
        for (const Pair& pair : m_pairs) grouped[start[pair.label]++] = pair;
        m_pairs.swap(grouped);
    }

    // For each hole touching several labels: the smallest label root that encloses it alone, and
    // whether the label above its first pixel does.
    std::vector<CHoleOwner> Decide() {
        std::vector<std::uint32_t> smallest(m_holes.size(), kNone);
        std::vector<unsigned char> aboveEncloses(m_holes.size(), 0);
        for (std::size_t begin = 0; begin < m_pairs.size();) {
            const std::uint32_t label = m_pairs[begin].label;
            std::size_t end = begin;
            while (end < m_pairs.size() && m_pairs[end].label == label) ++end;
            m_box = m_contacts.Boxes()[label];
            m_cleared = false;
            for (std::size_t k = begin; k < end; ++k) {
                const std::uint32_t slot = m_pairs[k].hole;
                if (!Encloses(label, m_holes[slot])) continue;
                smallest[slot] = std::min(smallest[slot], label);
                if (label == m_holes[slot].above) aboveEncloses[slot] = 1;
            }
            begin = end;
        }
        std::vector<CHoleOwner> owners;
        for (std::size_t s = 0; s < m_holes.size(); ++s) {
            const CHoleInfo& hole = m_holes[s];
            if (!hole.several) continue;
            if (smallest[s] == kNone) m_parent[hole.root] = 0;  // nobody's hole: outer background
            else if (!aboveEncloses[s]) owners.push_back(CHoleOwner{hole.root, smallest[s]});
        }
        return owners;
    }

    // Whether the label encloses the hole alone: a search from the hole's first pixel through the
    // pixels not of the label, breadth first so that it meets a near edge early, stays within the
    // label's rectangle. A pixel not of the label on the rectangle's edge reaches the image border,
    // since nothing outside the rectangle is of the label. Only the entries visited are cleared
    // afterwards, so each label's rectangle is cleared once however many holes it touches.
    bool Encloses(std::uint32_t label, const CHoleInfo& hole) {
        if (!InBox(hole)) return false;
        const int w = m_box.x1 - m_box.x0 + 1, h = m_box.y1 - m_box.y0 + 1;
        if (!m_cleared) {
            m_visited.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
            m_cleared = true;
        }
        const auto at = [&](int x, int y) { return static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x); };
        const auto ofLabel = [&](int x, int y) {
            return m_image.labels[static_cast<std::size_t>(y + m_box.y0) * static_cast<std::size_t>(m_image.width) +
                                  static_cast<std::size_t>(x + m_box.x0)] == label;
        };
        m_queue.clear();
        const auto visit = [&](int x, int y) {
            const std::size_t i = at(x, y);
            if (m_visited[i] || ofLabel(x, y)) return;
            m_visited[i] = 1;
            m_queue.push_back(i);
        };
        visit(hole.firstX - m_box.x0, hole.firstY - m_box.y0);
        bool enclosed = true;
        for (std::size_t head = 0; head < m_queue.size(); ++head) {
            const int x = static_cast<int>(m_queue[head] % static_cast<std::size_t>(w));
            const int y = static_cast<int>(m_queue[head] / static_cast<std::size_t>(w));
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
                enclosed = false;
                break;
            }
            visit(x - 1, y);
            visit(x + 1, y);
            visit(x, y - 1);
            visit(x, y + 1);
        }
        for (std::size_t i : m_queue) m_visited[i] = 0;
        return enclosed;
    }

    // Strictly inside the label's rectangle: a pixel on its edge that is not of the label reaches
    // the outside at once.
    bool InBox(const CHoleInfo& hole) const {
        return hole.firstX > m_box.x0 && hole.firstX < m_box.x1 && hole.firstY > m_box.y0 && hole.firstY < m_box.y1;
    }

    const CHoleContacts& m_contacts;
    const CLabelRows& m_image;
    std::vector<std::uint32_t>& m_parent;
    std::vector<std::uint32_t> m_slot;
    std::vector<CHoleInfo> m_holes;
    std::vector<Pair> m_pairs;
    CHoleContacts::Box m_box;
    std::vector<unsigned char> m_visited;  // over the current label's rectangle
    bool m_cleared = false;                // m_visited cleared for the current label
    std::vector<std::size_t> m_queue;
};

}  // namespace

std::vector<CHoleOwner> ResolveSharedHoles(const CHoleContacts& contacts, const CLabelRows& labels,
                                           std::vector<std::uint32_t>& parent) {
    return CHoleResolver(contacts, labels, parent).Run();
}

}  // namespace tqkit
