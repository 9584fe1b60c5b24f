// Priority tree against an ordered reference with the same tie rule, with the AVL shape checked.
#include "foundation/foundation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <utility>

namespace {

// Height of a subtree; fails when a balance field or the AVL bound is wrong, or when the keys
// in order are not ascending (equal keys may sit on either side after rotations).
int CheckSubtree(const PrioTreeNode *n, const PrioTreeNode **previous, bool *ok)
{
  if (!n)
    return 0;
  int l = CheckSubtree(n->left, previous, ok);
  if (*previous && (*previous)->key > n->key)
    *ok = false;
  *previous = n;
  int r = CheckSubtree(n->right, previous, ok);
  uint32_t expected = l > r ? PRIO_LEANS_LEFT : l == r ? PRIO_EVEN : PRIO_LEANS_RIGHT;
  if (n->balance != expected || l - r > 1 || r - l > 1)
    *ok = false;
  return (l > r ? l : r) + 1;
}

const PrioTreeNode *Leftmost(const PrioTreeNode *n)
{
  while (n && n->left)
    n = n->left;
  return n;
}

const PrioTreeNode *Rightmost(const PrioTreeNode *n)
{
  while (n && n->right)
    n = n->right;
  return n;
}

void ExpectValidTree(const PrioTree &t)
{
  bool ok = true;
  const PrioTreeNode *previous = nullptr;
  CheckSubtree(t.root, &previous, &ok);
  ASSERT_TRUE(ok) << "AVL shape or order broken";
  ASSERT_EQ(t.largest, Rightmost(t.root));
  ASSERT_EQ(t.smallest, Leftmost(t.root));
}

TEST(PrioTree, SmallCases)
{
  PrioTree t;
  ASSERT_EQ(UtilPrioTreeInit(&t, 0), 1);
  UtilPrioTreeInsert(&t, 3, 3.0);
  UtilPrioTreeInsert(&t, 1, 1.0);
  UtilPrioTreeInsert(&t, 2, 2.0);
  for (int expected : {3, 2, 1}) {
    PrioTreeNode *n = UtilPrioTreePopMax(&t);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->value, expected);
  }
  EXPECT_EQ(UtilPrioTreePopMax(&t), nullptr);
  EXPECT_EQ(t.largest, nullptr);
  EXPECT_EQ(t.smallest, nullptr);

  // Equal keys come out in reverse order of insertion.
  UtilPrioTreeInsert(&t, 10, 5.0);
  UtilPrioTreeInsert(&t, 11, 5.0);
  EXPECT_EQ(UtilPrioTreePopMax(&t)->value, 11);
  // The popped node stays readable until the next insertion, which reuses it.
  PrioTreeNode *popped = UtilPrioTreePopMax(&t);
  EXPECT_EQ(popped->value, 10);
  EXPECT_EQ(popped->key, 5.0);
  EXPECT_EQ(UtilPrioTreeInsert(&t, 12, 1.0), popped);
  UtilPrioTreeReset(&t);
  EXPECT_EQ(t.blocks, nullptr);
  EXPECT_EQ(t.root, nullptr);
}

TEST(PrioTree, SecondBlockAfterSmallFirst)
{
  PrioTree t;
  ASSERT_EQ(UtilPrioTreeInit(&t, 10), 1);
  void *first = t.blocks;
  for (int i = 0; i < 10; i++)
    UtilPrioTreeInsert(&t, i, i);
  EXPECT_EQ(t.blocks, first);
  EXPECT_EQ(t.freeCursor, nullptr);
  UtilPrioTreeInsert(&t, 10, 10);
  ASSERT_NE(t.blocks, first);
  // The new block holds 512 nodes: 511 are still free as one run after the first was taken.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(t.freeCursor->left), 511u);
  for (int i = 10; i >= 0; i--)
    EXPECT_EQ(UtilPrioTreePopMax(&t)->value, i);
  UtilPrioTreeReset(&t);
}

TEST(PrioTree, RandomAgainstReference)
{
  PrioTree t;
  ASSERT_EQ(UtilPrioTreeInit(&t, 0), 1);
  std::map<std::pair<double, uint64_t>, int32_t> reference;  // (key, insertion number)
  std::mt19937 rng(1234);
  uint64_t serial = 0;
  const int kSteps = 100000;
  for (int step = 0; step < kSteps; step++) {
    // Phases that grow the tree past a few thousand entries and drain it again.
    int phase = (step / 10000) % 3;
    int insertPercent = phase == 0 ? 70 : phase == 1 ? 50 : 30;
    if (static_cast<int>(rng() % 100) < insertPercent) {
      double key = static_cast<double>(rng() % 500) * 0.5;  // many equal keys
      int32_t value = static_cast<int32_t>(rng());
      ASSERT_NE(UtilPrioTreeInsert(&t, value, key), nullptr);
      reference.emplace(std::make_pair(key, serial++), value);
    } else {
      PrioTreeNode *n = UtilPrioTreePopMax(&t);
      if (reference.empty()) {
        ASSERT_EQ(n, nullptr);
      } else {
        auto last = std::prev(reference.end());
        ASSERT_NE(n, nullptr);
        ASSERT_EQ(n->key, last->first.first);
        ASSERT_EQ(n->value, last->second);
        reference.erase(last);
      }
    }
    if (reference.size() <= 1024 || step % 61 == 0)
      ExpectValidTree(t);
  }
  while (!reference.empty()) {
    auto last = std::prev(reference.end());
    PrioTreeNode *n = UtilPrioTreePopMax(&t);
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(n->value, last->second);
    reference.erase(last);
  }
  EXPECT_EQ(UtilPrioTreePopMax(&t), nullptr);
  UtilPrioTreeReset(&t);
}

TEST(PrioTree, AscendingAndDescendingRunsStayBalanced)
{
  PrioTree t;
  ASSERT_EQ(UtilPrioTreeInit(&t, 0), 1);
  for (int i = 0; i < 5000; i++)
    UtilPrioTreeInsert(&t, i, i);
  for (int i = 0; i < 5000; i++)
    UtilPrioTreeInsert(&t, -i, -i);
  ExpectValidTree(t);
  for (int i = 4999; i >= 0; i--)
    ASSERT_EQ(UtilPrioTreePopMax(&t)->value, i);
  ExpectValidTree(t);
  UtilPrioTreeReset(&t);
}

}  // namespace
