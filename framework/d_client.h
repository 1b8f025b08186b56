// D_CLIENT: the message bus of the process.
//
// Every sender puts its messages on the send queue; the transmit thread
// delivers each to the local subscribers and/or writes it to the peer
// processor; the receive thread reads the peer's messages and delivers them
// locally. Nothing is delivered before the link to the peer is up.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "framework/callback.h"
#include "framework/message.h"
#include "framework/queue.h"

// Link states exchanged with the peer.
enum CpuState : uint32_t {
  CPUSTATE_SOCKET_CREATED = 2,
  CPUSTATE_CONNECTING = 3,
  CPUSTATE_RETRYING = 4,
  CPUSTATE_CONNECT_SUCCESS = 5,
  CPUSTATE_NFS_STARTED = 7,
  CPUSTATE_PEER_READY = 8,
};

// What reading one message of the peer's stream gave.
enum class PeerRead {
  kMessage,  // a whole message is in the buffer
  kSkipped,  // a length fault, reported; the stream goes on
  kReset,    // the connection reported a reset; the stream goes on
  kEnded,    // the stream ended or failed
};
// Reads `bytes` bytes: 0 when all came, else the errno of the failure, or -1
// at the end of the stream.
using PeerReadFn = int (*)(void* context, uint8_t* buffer, size_t bytes);
// Reads one message of the peer's stream (header, length checks, payload)
// into `*buffer`, which is grown to the message's length as needed.
PeerRead ReadPeerMessage(PeerReadFn read, void* context, uint32_t** buffer, uint32_t* capacity);

class D_CLIENT {
 public:
  static constexpr uint32_t kSendQueuePlaces = 600;

  D_CLIENT();
  ~D_CLIENT();
  D_CLIENT(const D_CLIENT&) = delete;
  D_CLIENT& operator=(const D_CLIENT&) = delete;

  // 0 queued; -1 null; -2 already queued; -3 code with low byte 0; -4 queue full.
  int dispatcher_client_send(DispatcherMessage* message);
  DispatcherMessage* dispatcher_client_malloc(uint32_t words, int releaseAfterSend);
  int dispatcher_client_free(DispatcherMessage* message);

  // Value and mask in command-word form (code << 2 | system field).
  DISPATCHER_CALLBACK* RegisterCallback(uint32_t valueWord, uint32_t maskWord, DISPATCHER_CALLBACK* subscriber);
  int UnregisterCallback(DISPATCHER_CALLBACK* handle);
  DISPATCHER_CALLBACK* FindCallback(DISPATCHER_CALLBACK* handle);

  // Link-state handshake and TCP connection to the peer; returns when
  // connected, or early once the process is asked to stop (not connected then).
  void socket_connect();
  int WriteCpuState(uint32_t state);
  uint32_t CheckCpuState();
  bool Connected() const { return connected_.load(); }

  // Blocks until the receive thread ends (the peer link is gone).
  int JoinReceiveThread();

  // Blocks until the process is asked to stop (RequestStop) or the peer link
  // is gone: the receive thread has ended, or the peer has closed the link
  // while the receive thread is held at its run gate.
  void WaitForStop();
  // Shutdown: ends the receive thread (its side of the link is shut, a thread
  // held at its run gate is let through) and joins it. Nothing from the peer
  // is delivered afterwards; sending goes on until the client is deleted.
  void EndReceive();

  // Thread bodies.
  static void* dispatcher_client_transmit(void* self);
  static void* dispatcher_client_receive(void* self);

  // Test access: takes the next queued message without blocking (null when
  // none). Only while the link is down, when the transmit thread is not taking.
  DispatcherMessage* TakeQueuedForTest();
  uint32_t QueuedCount() const { return sendQueue_.Count(); }

 private:
  void TransmitLoop();
  void ReceiveLoop();
  void WaitConnected(const char* who);
  bool WriteToLink(const DispatcherMessage* message);
  int ReadExactly(uint8_t* buffer, size_t bytes);
  int NewSocket();

  pthread_t transmitThread_{};
  pthread_t receiveThread_{};
  bool transmitStarted_ = false;
  bool receiveStarted_ = false;
  bool receiveJoined_ = false;
  std::atomic<int> socket_{-1};
  uint32_t* receiveBuffer_ = nullptr;
  uint32_t receiveCapacity_ = 0;
  std::atomic<uint8_t> sequence_{0};
  QUEUE sendQueue_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> ending_{false};  // EndReceive has begun: the receive thread leaves
  int receiveEndFd_ = -1;  // readable once the receive thread has ended
  Callback* registry_ = nullptr;
};

// The bus client of the process, created by main.
extern D_CLIENT* g_Dispatcher;

// Returns when the peer reports link state 8.
void WaitPeerReady();
// Starts the file server programs; 0, or the failing program's status.
int StartNfsServer();
