// HandSegmentation.h - segmentations built object by object, a gauge that measures them with only
// the items a test names, and a recorder of the messages the library shows.
//
//   HandSegmentation seg(20, 10);                          // label image of 20 x 10, all 0
//   seg.Add(1).Paint({{2, 3}, {3, 3}}).Boundary({{2, 3}, {3, 3}});
//   seg.Add(2).PixelCount(10);                             // a hole, only counted
//   seg.Object(0).Children({1});
//   MeasuredGauge gauge;
//   gauge.Select({"General_HoleArea"}).Measure(seg);
//   double hole = gauge.Double(0, "General_HoleArea");
#pragma once

#include "TestSupport.h"
#include "TqBlobGauge.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// One object of a HandSegmentation; every setter returns the object for chaining.
class HandObject {
public:
    HandObject(CTqSegObject& object, CTqDWImage& labels) : m_object(&object), m_labels(&labels) {}

    HandObject& PixelCount(int count) {
        m_object->SetPixelCount(count);
        return *this;
    }
    // The bounding rectangle; right and bottom lie outside it.
    HandObject& MER(int left, int top, int right, int bottom) {
        m_object->m_rcMER = CRect(left, top, right, bottom);
        return *this;
    }
    HandObject& Boundary(const std::vector<CPoint>& points) {
        m_object->SetBoundary(points.empty() ? nullptr : points.data(), static_cast<int>(points.size()));
        return *this;
    }
    // Positions of the object's holes in the segmentation's object list.
    HandObject& Children(const std::vector<unsigned>& positions) {
        m_object->m_arrChildID.RemoveAll();
        for (unsigned p : positions) m_object->m_arrChildID.Add(p);
        return *this;
    }
    HandObject& Valid(int valid) {
        m_object->m_nValid = valid;
        return *this;
    }
    // Writes the object's label at `pixels` of the label image, and sets its pixel count to their
    // number and its bounding rectangle to theirs (later calls of PixelCount or MER override these).
    HandObject& Paint(const std::vector<CPoint>& pixels) {
        if (pixels.empty()) throw std::invalid_argument("Paint: no pixels");
        int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
        for (const CPoint& p : pixels) {
            if (p.x < 0 || p.y < 0 || p.x >= m_labels->GetWidth() || p.y >= m_labels->GetHeight())
                throw std::invalid_argument("Paint: pixel outside the label image");
            m_labels->GetRow(p.y)[p.x] = static_cast<std::uint32_t>(m_object->m_nID);
            left = std::min(left, p.x);
            top = std::min(top, p.y);
            right = std::max(right, p.x + 1);
            bottom = std::max(bottom, p.y + 1);
        }
        m_object->SetPixelCount(static_cast<int>(pixels.size()));
        m_object->m_rcMER = CRect(left, top, right, bottom);
        m_object->m_ptTL = pixels.front();
        return *this;
    }
    CTqSegObject& SO() { return *m_object; }

private:
    CTqSegObject* m_object;
    CTqDWImage* m_labels;
};

// A segmentation assembled by hand, with an optional label image (all 0 until objects paint it).
// The area of interest is the whole label image with a full mask.
class HandSegmentation {
public:
    HandSegmentation() = default;
    HandSegmentation(int width, int height) {
        if (!m_seg.GetLabel().GetIndexImage().Create(width, height) || !m_seg.GetAOIMask().Create(width, height))
            throw std::invalid_argument("HandSegmentation: bad image size");
        unsigned char* const* mask = m_seg.GetAOIMask().Get2DData();
        for (int y = 0; y < height; ++y) std::fill(mask[y], mask[y] + width, static_cast<unsigned char>(255));
        m_seg.GetAOIRect() = CRect(0, 0, width, height);
    }
    HandSegmentation(const HandSegmentation&) = delete;
    HandSegmentation& operator=(const HandSegmentation&) = delete;

    // Appends an object with ID and object number `id` (its label), valid, with no pixels.
    HandObject Add(int id) {
        CTqSegObject* object = m_seg.AddObject();
        object->m_nID = id;
        object->m_nObjectNumber = id;
        object->m_nValid = 1;
        return HandObject(*object, m_seg.GetLabel().GetIndexImage());
    }
    // The object at `position` (in the order of Add).
    HandObject Object(int position) { return HandObject(*m_seg.GetSO(position), m_seg.GetLabel().GetIndexImage()); }
    int Count() const { return m_seg.GetTotalCount(); }

    CTqSegmentation& Get() { return m_seg; }

private:
    CTqSegmentation m_seg;
};

// A created gauge (Create("", "")) with helpers to select items by name, measure and read values
// back by object position and item name.
class MeasuredGauge {
public:
    MeasuredGauge() { gauge.Create("", ""); }
    MeasuredGauge(const MeasuredGauge&) = delete;
    MeasuredGauge& operator=(const MeasuredGauge&) = delete;

    MeasuredGauge& Calibration(double c) {
        gauge.SetCalibration(c);
        return *this;
    }
    // Deselects every item, then selects exactly the named ones.
    MeasuredGauge& Select(std::initializer_list<const char*> names) {
        gauge.SelectAllMIs(0);
        for (const char* name : names)
            if (!gauge.SelectMI(name, 1)) throw std::invalid_argument(std::string("Select: no item ") + name);
        return *this;
    }
    MeasuredGauge& Bound(const char* name, const char* lower, const char* upper) {
        Item(name).SetBound(lower, upper);
        return *this;
    }
    // Gives the item another item name, so that prerequisites asked for by its real name are missing.
    MeasuredGauge& Rename(const char* name, const char* newName) {
        Item(name).SetItemName(newName);
        return *this;
    }
    int Measure(HandSegmentation& seg, CTqImage* rgb = nullptr, CTqImage* hsi = nullptr) {
        return gauge.Measure(&seg.Get(), rgb, hsi);
    }
    int Measure(CTqSegmentation& seg) { return gauge.Measure(&seg, nullptr, nullptr); }

    CTqSegMIBase& Item(const char* name) {
        CTqSegMIBase* item = gauge.GetMI(name);
        if (!item) throw std::invalid_argument(std::string("no item ") + name);
        return *item;
    }
    int ID(const char* name) {
        const int id = gauge.GetMIID(name);
        if (id < 0) throw std::invalid_argument(std::string("no item ") + name);
        return id;
    }
    CTqRData& Data(int object, const char* name) { return *gauge.GetMO(object)->GetData(ID(name)); }
    // The stored values; each insists that the slot holds the item's type.
    double Double(int object, const char* name) { return Typed(object, name, TQT_RDT_DOUBLE).AsDouble(); }
    int Int(int object, const char* name) { return Typed(object, name, TQT_RDT_INT).AsInt(); }
    CPoint Point(int object, const char* name) { return Typed(object, name, TQT_RDT_POINT).AsPoint(); }

    // How many times the object's over-bound list names the item.
    int OverCount(int object, const char* name) {
        const unsigned id = static_cast<unsigned>(ID(name));
        CUIntArray& over = gauge.GetMO(object)->GetOverIDArray();
        int n = 0;
        for (int k = 0; k < over.GetSize(); ++k) n += over[k] == id;
        return n;
    }
    int OverTotal(int object) { return gauge.GetMO(object)->GetOverIDArray().GetSize(); }
    // Whether the item was evaluated in the last run (its check flag).
    bool Checked(const char* name) { return gauge.GetCheckMIP(ID(name)) != 0; }

    // The object numbers in the result table's first column, in row order.
    std::vector<int> ReportedNumbers() {
        std::vector<int> numbers;
        CTqRDataTable& table = gauge.GetResultTable();
        for (int row = 0; row < table.GetRowCount(); ++row) numbers.push_back(table.GetAt(row, 0)->AsInt());
        return numbers;
    }

    CTqBlobGauge gauge;

private:
    CTqRData& Typed(int object, const char* name, int type) {
        CTqRData& data = Data(object, name);
        if (data.GetType() != type) throw std::logic_error(std::string("wrong slot type for ") + name);
        return data;
    }
};

// The text an item shows when the prerequisite called `wording` is missing.
inline std::string MissingItemMessage(const std::string& wording) {
    return "There is not exist measure item \"" + wording + "\" ";
}
