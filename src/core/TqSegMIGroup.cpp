// Item groups: three names and the items listed under them.
#include "TqSegMIGroup.h"

CTqSegMIGroup::CTqSegMIGroup(const CTqSegMIGroup& other)
    : m_strGroupName(other.m_strGroupName), m_strDispName(other.m_strDispName),
      m_strDescription(other.m_strDescription) {}

CTqSegMIGroup& CTqSegMIGroup::operator=(const CTqSegMIGroup& other) {
    m_strGroupName = other.m_strGroupName;
    m_strDispName = other.m_strDispName;
    m_strDescription = other.m_strDescription;
    return *this;
}

CTqSegMIGroup::~CTqSegMIGroup() = default;
