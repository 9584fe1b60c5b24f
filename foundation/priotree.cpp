// Priority tree of the greedy allocators: an AVL tree taken largest key first, whose nodes come
// from private blocks so that an allocation run never touches the heap per entry.
#include "foundation/foundation.h"

#include <cstring>

// Room for the insertion and removal paths. An AVL tree of 64 levels needs more than 10^13
// nodes, far beyond any address space, so the path can never overflow.
constexpr int PRIO_MAX_DEPTH = 64;

// Block header, the size of one node, followed by the nodes.
union PrioTreeBlock {
  struct {
    PrioTreeBlock *previous;
    uint32_t nodeCount;
  } head;
  PrioTreeNode pad;
};

static inline uintptr_t RunLength(const PrioTreeNode *n) { return reinterpret_cast<uintptr_t>(n->left); }
static inline void SetRunLength(PrioTreeNode *n, uintptr_t count)
{
  n->left = reinterpret_cast<PrioTreeNode *>(count);
}

static bool AddBlock(PrioTree *tree, uint32_t count)
{
  uint64_t bytes = (static_cast<uint64_t>(count) + 1) * sizeof(PrioTreeNode);
  PrioTreeBlock *block = static_cast<PrioTreeBlock *>(PlatAlloc(bytes));
  if (!block)
    return false;
  block->head.previous = static_cast<PrioTreeBlock *>(tree->blocks);
  block->head.nodeCount = count;
  tree->blocks = block;
  PrioTreeNode *first = reinterpret_cast<PrioTreeNode *>(block + 1);
  SetRunLength(first, count);
  first->right = nullptr;
  tree->freeCursor = first;
  return true;
}

int UtilPrioTreeInit(PrioTree *tree, uint32_t nodeCount)
{
  memset(tree, 0, sizeof *tree);
  return AddBlock(tree, nodeCount ? nodeCount : PRIO_BLOCK_NODES) ? 1 : 0;
}

PrioTreeNode *UtilPrioTreeAllocNode(PrioTree *tree)
{
  if (!tree->freeCursor && !AddBlock(tree, PRIO_BLOCK_NODES))
    return nullptr;
  PrioTreeNode *node = tree->freeCursor;
  uintptr_t run = RunLength(node);
  if (run > 1) {
    PrioTreeNode *next = node + 1;
    SetRunLength(next, run - 1);
    next->right = node->right;
    tree->freeCursor = next;
  } else {
    tree->freeCursor = node->right;
  }
  return node;
}

static PrioTreeNode *RotateRight(PrioTreeNode **link)
{
  PrioTreeNode *n = *link;
  PrioTreeNode *l = n->left;
  n->left = l->right;
  l->right = n;
  *link = l;
  return l;
}

static PrioTreeNode *RotateLeft(PrioTreeNode **link)
{
  PrioTreeNode *n = *link;
  PrioTreeNode *r = n->right;
  n->right = r->left;
  r->left = n;
  *link = r;
  return r;
}

// Double rotation around the grandchild g; sets the balances of a (the outer node that ends on
// the left of g) and b (on its right) from g's balance before the rotation.
static void SetDoubleBalances(PrioTreeNode *g, PrioTreeNode *a, PrioTreeNode *b)
{
  a->balance = g->balance == PRIO_LEANS_RIGHT ? PRIO_LEANS_LEFT : PRIO_EVEN;
  b->balance = g->balance == PRIO_LEANS_LEFT ? PRIO_LEANS_RIGHT : PRIO_EVEN;
  g->balance = PRIO_EVEN;
}

// Rebalance a node that leans left and whose left side grew one more level (or whose right side
// shrank). Returns 1 when the subtree's height went down by the rotation, as seen from above.
static int RebalanceLeftHeavy(PrioTreeNode **link)
{
  PrioTreeNode *n = *link;
  PrioTreeNode *l = n->left;
  if (l->balance == PRIO_LEANS_LEFT) {
    RotateRight(link);
    n->balance = l->balance = PRIO_EVEN;
    return 1;
  }
  if (l->balance == PRIO_EVEN) {
    RotateRight(link);
    n->balance = PRIO_LEANS_LEFT;
    l->balance = PRIO_LEANS_RIGHT;
    return 0;
  }
  PrioTreeNode *g = l->right;
  RotateLeft(&n->left);
  RotateRight(link);
  SetDoubleBalances(g, l, n);
  return 1;
}

static void RebalanceRightHeavy(PrioTreeNode **link)
{
  PrioTreeNode *n = *link;
  PrioTreeNode *r = n->right;
  if (r->balance == PRIO_LEANS_RIGHT) {
    RotateLeft(link);
    n->balance = r->balance = PRIO_EVEN;
    return;
  }
  // After an insertion the child never stands even.
  PrioTreeNode *g = r->left;
  RotateRight(&n->right);
  RotateLeft(link);
  SetDoubleBalances(g, n, r);
}

int UtilPrioTreeFixLeft(PrioTreeNode **link)
{
  PrioTreeNode *n = *link;
  if (n->balance == PRIO_LEANS_RIGHT) {
    n->balance = PRIO_EVEN;
    return 0;
  }
  if (n->balance == PRIO_EVEN) {
    n->balance = PRIO_LEANS_LEFT;
    return 1;
  }
  RebalanceLeftHeavy(link);
  return 0;
}

int UtilPrioTreeFixRight(PrioTreeNode **link)
{
  PrioTreeNode *n = *link;
  if (n->balance == PRIO_LEANS_LEFT) {
    n->balance = PRIO_EVEN;
    return 0;
  }
  if (n->balance == PRIO_EVEN) {
    n->balance = PRIO_LEANS_RIGHT;
    return 1;
  }
  RebalanceRightHeavy(link);
  return 0;
}

void UtilPrioTreeLinkNode(PrioTree *tree, PrioTreeNode *node)
{
  node->left = node->right = nullptr;
  node->balance = PRIO_EVEN;
  if (!tree->root) {
    tree->root = tree->smallest = tree->largest = node;
    return;
  }
  PrioTreeNode **links[PRIO_MAX_DEPTH];
  bool wentLeft[PRIO_MAX_DEPTH];
  int depth = 0;
  bool allLeft = true, allRight = true;
  PrioTreeNode **link = &tree->root;
  while (*link) {
    PrioTreeNode *n = *link;
    bool left = node->key < n->key;
    links[depth] = link;
    wentLeft[depth] = left;
    depth++;
    allLeft = allLeft && left;
    allRight = allRight && !left;
    link = left ? &n->left : &n->right;
  }
  *link = node;
  if (allLeft)
    tree->smallest = node;
  if (allRight)
    tree->largest = node;
  while (depth-- > 0) {
    int grew = wentLeft[depth] ? UtilPrioTreeFixLeft(links[depth])
                               : UtilPrioTreeFixRight(links[depth]);
    if (!grew)
      break;
  }
}

PrioTreeNode *UtilPrioTreeRemoveMax(PrioTree *tree)
{
  if (!tree->root)
    return nullptr;
  PrioTreeNode **links[PRIO_MAX_DEPTH];
  int depth = 0;
  PrioTreeNode **link = &tree->root;
  while ((*link)->right) {
    links[depth++] = link;
    link = &(*link)->right;
  }
  PrioTreeNode *m = *link;
  if (m->left)
    tree->largest = m->left;
  else if (depth > 0)
    tree->largest = *links[depth - 1];
  else
    tree->largest = tree->smallest = nullptr;
  *link = m->left;

  SetRunLength(m, 1);
  m->right = tree->freeCursor;
  tree->freeCursor = m;

  // Every node on the path lost height on its right side.
  while (depth-- > 0) {
    PrioTreeNode **at = links[depth];
    PrioTreeNode *n = *at;
    if (n->balance == PRIO_LEANS_RIGHT) {
      n->balance = PRIO_EVEN;
      continue;
    }
    if (n->balance == PRIO_EVEN) {
      n->balance = PRIO_LEANS_LEFT;
      break;
    }
    if (!RebalanceLeftHeavy(at))
      break;
  }
  return m;
}

PrioTreeNode *UtilPrioTreeInsert(PrioTree *tree, int32_t value, double key)
{
  PrioTreeNode *node = UtilPrioTreeAllocNode(tree);
  if (!node)
    return nullptr;
  node->key = key;
  node->value = value;
  UtilPrioTreeLinkNode(tree, node);
  return node;
}

PrioTreeNode *UtilPrioTreePopMax(PrioTree *tree) { return UtilPrioTreeRemoveMax(tree); }

void UtilPrioTreeReset(PrioTree *tree)
{
  PrioTreeBlock *block = static_cast<PrioTreeBlock *>(tree->blocks);
  while (block) {
    PrioTreeBlock *previous = block->head.previous;
    PlatFree(block);
    block = previous;
  }
  memset(tree, 0, sizeof *tree);
}
