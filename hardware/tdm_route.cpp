/*
 * Keeps each signal chain as a singly linked list of nodes, and keeps every live chain in a
 * process-wide doubly linked list so that a deleted node can be cleared as an input in every
 * chain. Connect records producer-to-consumer links. Enable claims a MasterTdmList entry for each
 * node by marking it Busy with the route, programs input slots from each input's claimed slot and
 * activates the hardware; it claims summers before it programs them. Disable idles and frees the
 * entries. A standing-by generator is claimed later through ClaimSounding. Every list, link and
 * claim change happens under the TDM mutex, with node mutexes taken inside it.
 */
#include "hardware/tdm_route.h"

#include <cstdio>

#include "hardware/source_ids.h"
#include "hardware/tdm_audio_blocks.h"

namespace {
TDM_SUMMER_DEF* AsSummer(TDM_RESOURCES_DEF* node) {
  // The type tag is checked before the cast, so a null node or any other kind yields null.
  return node && node->Type() == TDM_SUMMER ? dynamic_cast<TDM_SUMMER_DEF*>(node) : nullptr;
}
TDM_FGEN_DEF* AsGenerator(TDM_RESOURCES_DEF* node) {
  return node && node->Type() == TDM_FGEN ? dynamic_cast<TDM_FGEN_DEF*>(node) : nullptr;
}
// A silent generator that takes its block only once it sounds.
bool StandsBy(TDM_RESOURCES_DEF* node) {
  TDM_FGEN_DEF* generator = AsGenerator(node);
  return generator && generator->StandsBy();
}
}  // namespace

// Front of the list of live routes: each constructor pushes itself here and each destructor
// unlinks itself.
TDM_ROUTE* TDM_ROUTE::firstRoute_ = nullptr;

TDM_ROUTE::TDM_ROUTE() {
  std::lock_guard<std::mutex> lock(TdmMutex());
  nextRoute_ = firstRoute_;
  if (firstRoute_) firstRoute_->previousRoute_ = this;
  firstRoute_ = this;
}

TDM_ROUTE::~TDM_ROUTE() {
  // Runs before the lock below is taken, because Disable takes the TDM mutex itself and std::mutex
  // is not recursive.
  Disable();
  std::lock_guard<std::mutex> lock(TdmMutex());
  if (previousRoute_)
    previousRoute_->nextRoute_ = nextRoute_;
  else
    firstRoute_ = nextRoute_;
  if (nextRoute_) nextRoute_->previousRoute_ = previousRoute_;
  // Announced nodes stop being sources before any of them goes.
  for (TDM_RESOURCES_DEF* node = head_; node; node = node->next_) SourceIds().WithdrawObject(node);
  // This route has already left the route list and head_ is cleared before the deletes, so
  // ForgetInputEverywhereLocked scans only other routes and never walks the nodes being deleted
  // here.
  TDM_RESOURCES_DEF* node = head_;
  head_ = tail_ = nullptr;
  while (node) {
    TDM_RESOURCES_DEF* next = node->next_;
    ForgetInputEverywhereLocked(node);
    delete node;
    node = next;
  }
}

// Clears both kinds of reference on each node: entries in a summer's input list and the single
// input_ pointer. The caller holds the TDM mutex, and each input_ write also takes that node's
// mutex.
void TDM_ROUTE::ForgetInputEverywhereLocked(TDM_RESOURCES_DEF* node) {
  for (TDM_ROUTE* route = firstRoute_; route; route = route->nextRoute_) {
    for (TDM_RESOURCES_DEF* other = route->head_; other; other = other->next_) {
      if (TDM_SUMMER_DEF* summer = AsSummer(other)) {
        // Repeats until ClrSummerInputSignalPtr returns nonzero, meaning node is no longer in the
        // list, so a node connected to one summer twice loses every entry.
        while (summer->ClrSummerInputSignalPtr(node) == 0) {
        }
      }
      std::lock_guard<std::mutex> nodeLock(other->mutex_);
      if (other->input_ == node) other->input_ = nullptr;
    }
  }
}

// Appends at the end so nodes keep ManageSet call order, which Enable follows; clearing next_
// keeps a reused node from carrying a stale chain along.
void TDM_ROUTE::Append(TDM_RESOURCES_DEF* node) {
  std::lock_guard<std::mutex> lock(TdmMutex());
  node->next_ = nullptr;
  if (!head_) {
    head_ = node;
  } else {
    TDM_RESOURCES_DEF* last = head_;
    while (last->next_) last = last->next_;
    last->next_ = node;
  }
  tail_ = node;
}

TDM_RESOURCES_DEF* TDM_ROUTE::ManageSet(TDM_RESOURCES_DEF* node) {
  if (!node) {
    TRACE_PRINT("TDM_ROUTE::ManageSet err\n");
    return nullptr;
  }
  Append(node);
  return node;
}

int TDM_ROUTE::Connect(TDM_RESOURCES_DEF* src, TDM_RESOURCES_DEF* dst) {
  if (!src || !dst) {
    TRACE_PRINT("TDM_ROUTE::Connect err %p %p\n", static_cast<void*>(src), static_cast<void*>(dst));
    return -1;
  }
  std::lock_guard<std::mutex> lock(TdmMutex());
  return ConnectLocked(src, dst);
}

int TDM_ROUTE::ConnectLocked(TDM_RESOURCES_DEF* src, TDM_RESOURCES_DEF* dst) {
  // A summer keeps a list of inputs and returns -1 when it is full; any other node has a single
  // input_, so a second Connect to it replaces the first.
  if (TDM_SUMMER_DEF* summer = AsSummer(dst)) return summer->SetSummerInputSignalPtr(src);
  std::lock_guard<std::mutex> nodeLock(dst->mutex_);
  dst->input_ = src;
  return 0;
}

int TDM_ROUTE::ConnectSource(uint32_t sourceId, TDM_RESOURCES_DEF* dst) {
  if (!dst) {
    TRACE_PRINT("TDM_ROUTE::ConnectSource err %08x %p\n", sourceId, static_cast<void*>(dst));
    return -1;
  }
  std::lock_guard<std::mutex> lock(TdmMutex());
  // The lookup happens while the TDM mutex is held, and Unlink withdraws ids under the same mutex
  // before deleting, so src cannot be freed before ConnectLocked uses it.
  auto* src = static_cast<TDM_RESOURCES_DEF*>(SourceIds().Lookup(sourceId, SourceKind::TDM_NODE));
  if (!src) {
    ERR_PRINT("TDM_ROUTE::ConnectSource err: unknown source id 0x%08x\n", sourceId);
    return -1;
  }
  return ConnectLocked(src, dst);
}

int TDM_ROUTE::Disconnect(TDM_RESOURCES_DEF* src, TDM_RESOURCES_DEF* dst) {
  if (!dst) {
    TRACE_PRINT("TDM_ROUTE::Disconnect err %p %p\n", static_cast<void*>(src), static_cast<void*>(dst));
    return -1;
  }
  int result = 0;
  {
    std::lock_guard<std::mutex> lock(TdmMutex());
    if (TDM_SUMMER_DEF* summer = AsSummer(dst)) {
      result = summer->ClrSummerInputSignalPtr(src);
    } else {
      std::lock_guard<std::mutex> nodeLock(dst->mutex_);
      dst->input_ = nullptr;
    }
  }
  // The TDM mutex was released when the block above ended, which Report needs because it takes
  // that mutex again.
  if (result != 0) {
    ERR_PRINT("TDM_ROUTE::Disconnect ClrInputSignalPtr err, %p from %p, to %p\n", static_cast<void*>(this),
              static_cast<void*>(src), static_cast<void*>(dst));
    Report();
  }
  return result;
}

int TDM_ROUTE::DoEnableGuts(TDM_ROUTE* owner, TDM_RESOURCES_DEF* node, int mode) {
  // Modes 3 and 2 claim an entry for the node's type and ClaimSlot. Mode 2 stops after the claim,
  // so a summer is not programmed before its inputs hold blocks.
  if (mode != 1) {
    MASTER_TDM_ENTRY* entry = GetAvailableResource(node->Type(), node->ClaimSlot());
    if (!entry) {
      ERR_PRINT("TDM_ROUTE::DoEnableGuts GetAvailableResource err (tdmfctn %p, Resource %d)\n",
                static_cast<void*>(node), static_cast<int>(node->Type()));
      return -1;
    }
    {
      std::lock_guard<std::mutex> lock(node->mutex_);
      node->resource_ = entry;
    }
    {
      std::lock_guard<std::mutex> lock(node->mutex_);
      // Busy marks the entry as owned by owner; IsRoutedLocked and DisableLocked look for this
      // mark.
      entry->Busy = owner;
    }
    if (mode == 2) return 0;
  }

  // In mode 1, a node whose earlier claim failed holds no entry, so it is neither wired nor
  // activated and 0 is returned.
  MASTER_TDM_ENTRY* held = node->Resource();
  // Only entries with NeedsInput set to 1 get an input slot; a node with no input node gets
  // kTdmSlotNotConnected.
  if (held && held->NeedsInput == 1) {
    TDM_RESOURCES_DEF* input = node->Input();
    if (!input) {
      TRACE_PRINT("TDM_ROUTE::DoEnableGuts unable to determine input signals %p\n", static_cast<void*>(node));
      node->SetInputSigSlot(kTdmSlotNotConnected);
    } else {
      MASTER_TDM_ENTRY* source = input->Resource();
      // An input that holds no block or drives no slot leaves the input slot as it is.
      if (source && source->Slot <= kTdmMaxSignalSlot && node->SetInputSigSlot(source->Slot) != 0) {
        ERR_PRINT("TDM_ROUTE::DoEnableGuts SetInputSigSlot error  %p\n", static_cast<void*>(node));
      }
    }
  }
  if (held && node->ActiveHw() != 0) {
    ERR_PRINT("TDM_ROUTE::DoEnableGuts ActiveHw err %p\n", static_cast<void*>(node));
    return -3;
  }
  return 0;
}

bool TDM_ROUTE::IsRoutedLocked() const {
  // The scan stops at the entry of type TDM_LAST_RESOURCE; any entry Busy with this route counts
  // as routed.
  for (const MASTER_TDM_ENTRY* e = MasterTdmList; e->Type != TDM_LAST_RESOURCE; ++e) {
    if (e->Busy == this) return true;
  }
  return false;
}

bool TDM_ROUTE::IsRouted() {
  std::lock_guard<std::mutex> lock(TdmMutex());
  return IsRoutedLocked();
}

TDM_RESOURCES_DEF* TDM_ROUTE::Head() {
  std::lock_guard<std::mutex> lock(TdmMutex());
  return head_;
}

void TDM_ROUTE::Enable() {
  std::unique_lock<std::mutex> lock(TdmMutex());
  // Tested under the mutex, so that two threads cannot both find the route free.
  if (IsRoutedLocked()) {
    // The lock is released before Report, which takes the TDM mutex itself.
    lock.unlock();
    ERR_PRINT("\nTDM_ROUTE::Enable Is Routed ERROR!! Need to first unroute %p\n", static_cast<void*>(this));
    Report();
    return;
  }
  // Summers are claimed in the first pass and written in the second, when all
  // their inputs hold blocks wherever they stand in the list.
  int summers = 0;
  for (TDM_RESOURCES_DEF* node = head_; node; node = node->next_) {
    if (node->Type() == TDM_SUMMER) {
      DoEnableGuts(this, node, 2);
      ++summers;
    } else if (!StandsBy(node)) {
      DoEnableGuts(this, node, 3);
    }
  }
  // Example: for nodes [summer S, generator G1, generator G2] with S listening to both, the first
  // pass claims S and claims and activates G1 and G2; this pass then programs S while G1 and G2
  // hold blocks, although they come after S.
  if (summers > 0) {
    for (TDM_RESOURCES_DEF* node = head_; node; node = node->next_) {
      if (node->Type() == TDM_SUMMER) DoEnableGuts(this, node, 1);
    }
  }
}

int TDM_ROUTE::ClaimSounding(TDM_RESOURCES_DEF* node) {
  // Only generators qualify; any other node, a node not in this route, a route not enabled, a
  // generator already holding a block or one still standing by returns 0 untouched.
  if (!AsGenerator(node)) return 0;
  std::lock_guard<std::mutex> lock(TdmMutex());
  bool member = false;
  for (TDM_RESOURCES_DEF* n = head_; n && !member; n = n->next_) member = n == node;
  if (!member || !IsRoutedLocked() || node->Resource() || StandsBy(node)) return 0;
  const int result = DoEnableGuts(this, node, 3);
  MASTER_TDM_ENTRY* entry = node->Resource();
  if (result != 0 || !entry) return result;
  // Enable found the generator without a block, so listeners that hold blocks take its new slot
  // now. A summer adds the slot once even if it lists the generator twice, and 0 is returned
  // whatever SetInputSigSlot reports.
  for (TDM_RESOURCES_DEF* listener = head_; listener; listener = listener->next_) {
    MASTER_TDM_ENTRY* held = listener->Resource();
    if (!held) continue;
    if (TDM_SUMMER_DEF* summer = AsSummer(listener)) {
      for (int i = 0; i < TDM_SUMMER_DEF::kMaxInputs; ++i) {
        if (summer->InputAt(i) != node) continue;
        summer->AddInputSlot(entry->Slot);
        break;
      }
    } else if (held->NeedsInput == 1 && listener->Input() == node) {
      listener->SetInputSigSlot(entry->Slot);
    }
  }
  return 0;
}

void TDM_ROUTE::DisableLocked() {
  for (TDM_RESOURCES_DEF* node = head_; node; node = node->next_) {
    MASTER_TDM_ENTRY* entry = node->Resource();
    // Nodes without an entry, such as standing-by generators or failed claims, are skipped; a
    // failed InActiveHw is printed but the entry is still freed.
    if (!entry || !entry->Busy) continue;
    int r = node->InActiveHw();
    if (r != 0) ERR_PRINT("TDM_ROUTE::Disable InActiveHw err %d %p\n", r, static_cast<void*>(this));
    {
      std::lock_guard<std::mutex> lock(node->mutex_);
      entry->Busy = nullptr;
    }
    {
      std::lock_guard<std::mutex> lock(node->mutex_);
      node->resource_ = nullptr;
    }
  }
}

void TDM_ROUTE::Disable() {
  std::lock_guard<std::mutex> lock(TdmMutex());
  DisableLocked();
}

void TDM_ROUTE::Unlink(TDM_RESOURCES_DEF* node, bool destroy) {
  std::lock_guard<std::mutex> lock(TdmMutex());
  TDM_RESOURCES_DEF* previous = nullptr;
  TDM_RESOURCES_DEF* current = head_;
  while (current && current != node) {
    previous = current;
    current = current->next_;
  }
  if (!current) return;  // not in this route: left alone
  if (previous) {
    previous->next_ = node->next_;
  } else {
    head_ = node->next_;
  }
  // Removing the last node moves tail_ back to its predecessor, or to null when the list becomes
  // empty.
  if (tail_ == node) tail_ = previous;
  node->next_ = nullptr;
  if (!destroy) return;
  // Withdrawn under the TDM mutex: a lookup made under it never sees a deleted node.
  SourceIds().WithdrawObject(node);
  // No node of any route may keep a pointer to the deleted node.
  ForgetInputEverywhereLocked(node);
  delete node;
}

void TDM_ROUTE::Remove(TDM_RESOURCES_DEF* node) {
  // Each step takes the TDM mutex on its own. Disabling first frees the node's block along with
  // the others, and Enable claims again for the remaining nodes only when the route held blocks
  // before.
  bool wasRouted = IsRouted();
  Disable();
  Unlink(node, false);
  if (wasRouted) Enable();
}

void TDM_ROUTE::RemoveAndDelete(TDM_RESOURCES_DEF* node) {
  bool wasRouted = IsRouted();
  Disable();
  Unlink(node, true);
  if (wasRouted) Enable();
}

void TDM_ROUTE::Report() {
  // Without the trace bit this returns before taking the mutex, so the dump costs nothing in
  // normal runs.
  if ((g_LogLevel.load() & LOG_TRACE) == 0) return;
  std::lock_guard<std::mutex> lock(TdmMutex());
  TRACE_PRINT("\nTDM_ROUTE::Report %p\n", static_cast<void*>(this));
  for (int i = 0; MasterTdmList[i].Type != TDM_LAST_RESOURCE; ++i) {
    const MASTER_TDM_ENTRY& e = MasterTdmList[i];
    TRACE_PRINT("\tMasterTdmList %2d, %p, 0x%02x, %20s, %p\n", i, static_cast<const void*>(&e), e.Slot, e.Name,
                static_cast<void*>(e.Busy));
  }
  for (TDM_RESOURCES_DEF* node = head_; node; node = node->next_) {
    MASTER_TDM_ENTRY* entry = node->Resource();
    TRACE_PRINT("\n");
    TRACE_PRINT("TDM Bus: %15s, %p\n", TdmResourceName(node->Type()), static_cast<void*>(node));
    TRACE_PRINT("   Next Addr: %p\n", static_cast<void*>(node->next_));
    TRACE_PRINT("  Input Addr: %p\n", static_cast<void*>(node->Input()));
    TRACE_PRINT(" Resour Addr: %p\n", static_cast<void*>(entry));
    if (entry) {
      TRACE_PRINT("        Slot: 0x%x\n", entry->Slot);
      TRACE_PRINT("        Busy: %p\n", static_cast<void*>(entry->Busy));
      node->Report();
    }
  }
  TRACE_PRINT("\n");
}
