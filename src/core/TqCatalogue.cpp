// Building the catalogue, and the lookups and selection by name.
#include "TqBlobGauge.h"

#include "core/TqCatalogue.h"

namespace {

bool Holds(const CPtrArray& items, void* item) {
    for (int k = 0; k < items.GetSize(); ++k)
        if (items[k] == item) return true;
    return false;
}

// Removes from `list` every entry that `items` holds.
void RemoveEntries(CPtrArray& list, const CPtrArray& items) {
    for (int k = list.GetSize() - 1; k >= 0; --k)
        if (Holds(items, list[k])) list.RemoveAt(k);
}

}  // namespace

void CTqBlobGauge::ForgetItems(const CPtrArray& items) {
    RemoveEntries(m_arrMI, items);
    for (int g = 0; g < m_arrGroup.GetSize(); ++g)
        RemoveEntries(static_cast<CTqSegMIGroup*>(m_arrGroup[g])->m_arrItems, items);
}

int CTqBlobGauge::LoadDefaultMI() {
    ForgetItems(m_arrDefaultMI);
    CleanDefaultMI();
    tq::CreateCatalogueItems(m_arrDefaultMI);
    const int first = GetMICount();
    for (int k = 0; k < m_arrDefaultMI.GetSize(); ++k) {
        auto* item = static_cast<CTqSegMIBase*>(m_arrDefaultMI[k]);
        item->SetID(first + k);
        m_arrMI.Add(item);
    }
    InitMIStatus();  // so that flags exist for the new items even before the next Measure
    return 1;
}

CTqSegMIBase* CTqBlobGauge::GetMI(const char* itemName) {
    if (!itemName) return nullptr;
    for (int k = 0; k < GetMICount(); ++k)
        if (CString(GetMI(k)->GetItemName()).Compare(itemName) == 0) return GetMI(k);
    return nullptr;
}

CTqSegMIBase* CTqBlobGauge::GetMI(const char* groupName, const char* itemName) {
    if (!groupName || !itemName) return nullptr;
    for (int k = 0; k < GetMICount(); ++k) {
        CTqSegMIBase* item = GetMI(k);
        if (CString(item->GetGroupName()).CompareNoCase(groupName) == 0 &&
            CString(item->GetItemName()).CompareNoCase(itemName) == 0)
            return item;
    }
    return nullptr;
}

int CTqBlobGauge::GetMIID(const char* itemName) {
    CTqSegMIBase* item = GetMI(itemName);
    return item ? item->GetID() : -1;
}

CTqSegMIGroup* CTqBlobGauge::GetMIGroup(const char* groupName) {
    if (!groupName) return nullptr;
    for (int g = 0; g < GetMIGroupCount(); ++g)
        if (GetMIGroupAt(g)->m_strGroupName.CompareNoCase(groupName) == 0) return GetMIGroupAt(g);
    return nullptr;
}

int CTqBlobGauge::SelectAllMIs(int select) {
    for (int k = 0; k < GetMICount(); ++k) GetMI(k)->SetSelect(select);
    return 1;
}

int CTqBlobGauge::SelectMI(const char* itemName, int select) {
    CTqSegMIBase* item = GetMI(itemName);
    if (!item) return 0;
    item->SetSelect(select);
    return 1;
}
