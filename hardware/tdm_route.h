// TDM_ROUTE: one signal chain of FPGA blocks that a service needs.
//
// The owner builds the route once: creates nodes with the ManageSet factories
// (appended in call order), wires producers to consumers with Connect and sets
// the nodes' parameters. Enable claims one physical block per node from
// MasterTdmList, programs each consumer's input slot from its input node's
// output slot and writes every node's registers; Disable idles the blocks and
// releases them. Nodes, connections and settings survive Disable, so a later
// Enable restores the same configuration.
//
// One process-wide TDM mutex (TdmMutex) serialises every route operation;
// node mutexes are taken inside it.
#pragma once

#include <cstdint>
#include <new>

#include "framework/log.h"
#include "hardware/tdm_resources.h"

class TDM_ROUTE {
 public:
  TDM_ROUTE();
  // Disables the route, then deletes its nodes in list order; nodes of other
  // routes forget them as inputs.
  ~TDM_ROUTE();
  TDM_ROUTE(const TDM_ROUTE&) = delete;
  TDM_ROUTE& operator=(const TDM_ROUTE&) = delete;

  // Creates a node of a block class and appends it; the route keeps ownership.
  // Extra template values and the call's arguments go to the node's
  // constructor, e.g. ManageSet<TDM_DWN_CNVTR_DEF>(channel, outputSlot) or
  // ManageSet<TDM_AUD_ADC_DEF, TDM_MIC_IN>(). Null (with a trace print) when
  // the node cannot be created.
  template <class Node, TDM_RESOURCE_TYPE... Kind, class... Args>
  Node* ManageSet(Args... args) {
    Node* node = new (std::nothrow) Node(Kind..., args...);
    if (!node) {
      TRACE_PRINT("TDM_ROUTE::ManageSet err\n");
      return nullptr;
    }
    Append(node);
    return node;
  }
  // Appends an existing node (the route takes ownership); null is reported and ignored.
  TDM_RESOURCES_DEF* ManageSet(TDM_RESOURCES_DEF* node);

  // dst listens to src from the next Enable on. For a summer dst, src joins the
  // summer's input list. 0, or -1 (full summer list, null node).
  int Connect(TDM_RESOURCES_DEF* src, TDM_RESOURCES_DEF* dst);
  // Connect for a source another service announced by id: the lookup and the
  // connection happen under the TDM mutex, so the node cannot be deleted in
  // between. 0, or -1 for an id that names no node (printed) or a null dst.
  int ConnectSource(uint32_t sourceId, TDM_RESOURCES_DEF* dst);
  // Undoes Connect: a non-summer dst forgets its input (src is not compared); a
  // summer loses src from its list. 0, or -1 when src was not in the list.
  int Disconnect(TDM_RESOURCES_DEF* src, TDM_RESOURCES_DEF* dst);

  // Claims and programs every node (a silent generator that claims when it
  // sounds is passed by); a route that already holds blocks is refused with a
  // message and a Report. Failures of single nodes are printed and the other
  // nodes are enabled.
  void Enable();
  // Idles and releases every node that holds a block.
  void Disable();
  // A generator of this route that claims when it sounds (TDM_FGEN_DEF::
  // SetClaimWhenSounding) and has started to sound while the route is
  // enabled gets its block now, and the nodes of the route that listen to it
  // take its slot (a summer adds it to its bitmaps). Nothing for any other
  // node. 0, or DoEnableGuts's result when no block is free (printed).
  int ClaimSounding(TDM_RESOURCES_DEF* node);
  // Takes a node out of the route without deleting it (the caller owns it
  // afterwards). The route is disabled around the change and enabled again
  // when it was enabled before.
  void Remove(TDM_RESOURCES_DEF* node);
  // As Remove, and deletes the node; every node of every route forgets it as input.
  void RemoveAndDelete(TDM_RESOURCES_DEF* node);
  // Debug dump of the resource table and the route's nodes (trace bit only).
  void Report();

  // The per-node step of Enable; the caller holds the TDM mutex. Modes: 3 claim
  // and activate, 2 claim only, 1 activate only. 0, -1 no free block, -3
  // ActiveHw failed.
  static int DoEnableGuts(TDM_ROUTE* owner, TDM_RESOURCES_DEF* node, int mode);

  // True when some entry of MasterTdmList is owned by this route (takes the TDM mutex).
  bool IsRouted();
  // The first node (takes the TDM mutex).
  TDM_RESOURCES_DEF* Head();

 private:
  void Append(TDM_RESOURCES_DEF* node);
  static int ConnectLocked(TDM_RESOURCES_DEF* src, TDM_RESOURCES_DEF* dst);
  bool IsRoutedLocked() const;
  void DisableLocked();
  void Unlink(TDM_RESOURCES_DEF* node, bool destroy);
  // Clears every reference to node as an input, in all routes (TDM mutex held).
  static void ForgetInputEverywhereLocked(TDM_RESOURCES_DEF* node);

  TDM_RESOURCES_DEF* head_ = nullptr;  // guarded by the TDM mutex
  TDM_RESOURCES_DEF* tail_ = nullptr;
  // Every live route, so that a deleted node is forgotten wherever it was an
  // input (guarded by the TDM mutex).
  static TDM_ROUTE* firstRoute_;
  TDM_ROUTE* previousRoute_ = nullptr;
  TDM_ROUTE* nextRoute_ = nullptr;
};
