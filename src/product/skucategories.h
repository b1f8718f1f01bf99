// The products of a SKU list by category: a category's product list walks the whole SKU list on
// every category page that starts it, passing over the products of every other category, and a
// department list makes a page, and a walk, for each category.
#pragma once

#include <vector>

struct SkuListNode;

/// The nodes of the complete list (from its head to its end or to the first node without a SKU)
/// that a walk filtered by category stops at: those whose record's attr has a value equal to
/// category in any case (ASCII letters), and those without a record or without attr at all,
/// each in its place in the list. Worked out for all categories on the first call for a list
/// and attr (the same text at the same address) and kept until FreeSkuList frees the list; null
/// when the list is being read as needed, the C library folds case for another locale than the
/// C one, or memory runs out. The vector lives as long as the list.
const std::vector<SkuListNode*>* SkuNodesOfCategory(SkuListNode* list, const char* attr,
                                                    const char* category);

/// Drops what SkuNodesOfCategory kept for list (called by FreeSkuList).
void ForgetSkuCategories(const SkuListNode* list);
