// The built-in item catalogue, listed once in catalogue order (see items/TqItemCatalogue.cpp).
#pragma once

#include "TqAfx.h"

namespace tq {

// Appends one new item of every catalogue class, in catalogue order, to `items` (which then owns them).
void CreateCatalogueItems(CPtrArray& items);

}  // namespace tq
