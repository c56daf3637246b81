// TqSegMIGroup.h - a named group of measure items, built from the configuration file.
#pragma once

#include "TqExport.h"
#include "TqAfx.h"

class TQBG_API CTqSegMIGroup {
public:
    CTqSegMIGroup() = default;
    // Copies the three names; the copy's item array starts empty (items are not copied).
    CTqSegMIGroup(const CTqSegMIGroup& other);
    // Assigns the three names; the item array is left as it was.
    CTqSegMIGroup& operator=(const CTqSegMIGroup& other);
    virtual ~CTqSegMIGroup();

    CString m_strGroupName;
    CString m_strDispName;
    CString m_strDescription;
    CPtrArray m_arrItems;  // CTqSegMIBase* of the gauge's catalogue, in file order; not owned
};
