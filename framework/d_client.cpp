/*
 * Connects this process to its peer over TCP and carries dispatcher messages both ways. A message
 * given to dispatcher_client_send is stamped and put on sendQueue_; the transmit thread takes it,
 * delivers it to the local registry, the link or both by its destination, and returns it to the
 * pool. The receive thread reads whole messages from the link into one reusable buffer and hands
 * each to the registry. Both threads start in the constructor but wait in WaitConnected until
 * socket_connect sets connected_; the receive thread's end is signalled on receiveEndFd_, which
 * WaitForStop watches.
 */
#include "framework/d_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "framework/dispatcher_memory.h"
#include "framework/log.h"
#include "framework/stop_request.h"
#include "framework/thread.h"
#include "platform/peer_link.h"
#include "platform/platform.h"
#include "platform/process_runner.h"

// Null until assigned; WaitPeerReady and StartNfsServer do nothing with it while null.
D_CLIENT* g_Dispatcher = nullptr;

namespace {
// 5 ms between looks at connected_ in WaitConnected.
constexpr useconds_t kConnectPollMicros = 5000;
constexpr int kConnectRetryMs = 100;  // pause between connection attempts
constexpr int kReceiveEndPollMs = 50;  // gate look while the peer's close is pending
}  // namespace

// Queue elements are message pointers.
D_CLIENT::D_CLIENT() : sendQueue_(sizeof(DispatcherMessage*), kSendQueuePlaces, 0) {
  registry_ = new Callback;
  // Non-blocking eventfd with counter 0; the receive thread adds 1 when it ends.
  receiveEndFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (g_DispatcherMemory == nullptr) ASSERT_ERR("D_CLIENT");
  // The threads start before the socket exists; neither uses it until connected_ is set.
  if (StartThread(&receiveThread_, dispatcher_client_receive, this, kPriorityService) == 0)
    receiveStarted_ = true;
  else
    ASSERT_ERR("D_CLIENT");
  if (StartThread(&transmitThread_, dispatcher_client_transmit, this, kPriorityService) == 0)
    transmitStarted_ = true;
  else
    ASSERT_ERR("D_CLIENT");
  // When socket() fails, NewSocket has left socket_ at -1, so the state cannot be written.
  if (NewSocket() < 0) {
    ASSERT_ERR("D_CLIENT");
    ERR_PRINT("D_CLIENT::WriteCpuState err");
    return;
  }
  WriteCpuState(CPUSTATE_SOCKET_CREATED);
}

D_CLIENT::~D_CLIENT() {
  if (receiveStarted_ && !receiveJoined_) StopThread(&receiveThread_);
  if (transmitStarted_) StopThread(&transmitThread_);
  // socket_ is set to -1 before the close, so any later load sees no socket.
  int fd = socket_.exchange(-1);
  if (fd >= 0) close(fd);
  if (receiveEndFd_ >= 0) close(receiveEndFd_);
  Callback* registry = registry_;
  // registry_ is cleared before the delete so RegisterCallback, UnregisterCallback and
  // FindCallback give null or -1 from then on.
  registry_ = nullptr;
  delete registry;
  std::free(receiveBuffer_);
  // Messages still queued go back to the pool.
  DispatcherMessage* m;
  while (sendQueue_.EmptyState() == 1 && sendQueue_.GetQueue(&m) == 0) ReleaseMessage(g_DispatcherMemory, m);
}

int D_CLIENT::NewSocket() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The new descriptor goes in before the old one is closed; a failed socket() returns -1 and
  // leaves socket_ at -1.
  int old = socket_.exchange(fd);
  if (old >= 0) close(old);
  return fd;
}

DispatcherMessage* D_CLIENT::dispatcher_client_malloc(uint32_t words, int releaseAfterSend) {
  DispatcherMessage* m = nullptr;
  // Null when no pool exists or the pool refuses.
  if (g_DispatcherMemory == nullptr || g_DispatcherMemory->Malloc(words, releaseAfterSend, &m) != 0) {
    ERR_PRINT("D_CLIENT::dispatcher_client_malloc err");
    return nullptr;
  }
  return m;
}

int D_CLIENT::dispatcher_client_free(DispatcherMessage* message) {
  ReleaseMessage(g_DispatcherMemory, message);
  return 0;
}

int D_CLIENT::dispatcher_client_send(DispatcherMessage* message) {
  if (message == nullptr) {
    ERR_PRINT("D_CLIENT::dispatcher_client_send ptr err");
    return -1;
  }
  // A message already in use is refused with -2 and is not released here.
  if (g_DispatcherMemory == nullptr || g_DispatcherMemory->MarkQueued(message) != 0) {
    ERR_PRINT("D_CLIENT::dispatcher_client_send msg inUse, %p\n", static_cast<void*>(message));
    return -2;
  }
  // The stamped byte is the incremented count modulo 256: after 255 it wraps to 0.
  uint8_t seq = static_cast<uint8_t>(sequence_.fetch_add(1) + 1);
  message->header[3] = 0;
  StoreBe16(message->header + 4, kMsgMarker);
  MsgSetSequence(message, seq);
  StoreBe32(message->header + 8, 0);
  uint32_t code = MsgCommandCode(message);
  // Operation 0 is rejected: the message is released and -3 returned.
  if ((code & 0xFF) == 0) {
    ERR_PRINT("D_CLIENT::dispatcher_client_send missing cmd 0x%0X\n", code);
    ReleaseMessage(g_DispatcherMemory, message);
    return -3;
  }
  // On success the transmit thread owns the message and releases it; a full queue gives -4 with
  // the message released.
  if (sendQueue_.PutQueue(&message) != 0) {
    ERR_PRINT("D_CLIENT::dispatcher_client_send PutQueue err %p\n", static_cast<void*>(message));
    ERR_PRINT("Cmd 0x%08X, Len %4d\n", code, MsgLength(message));
    ReleaseMessage(g_DispatcherMemory, message);
    return -4;
  }
  return 0;
}

DISPATCHER_CALLBACK* D_CLIENT::RegisterCallback(uint32_t valueWord, uint32_t maskWord,
                                                DISPATCHER_CALLBACK* subscriber) {
  if (registry_ == nullptr) return nullptr;
  // A mask word 0xFFFFFC00 becomes 0x3FFFFF00 and a value word 0x4000 becomes 0x1000, so the
  // subscriber gets all of block 0x1000.
  return registry_->add(CommandWordToCodeForm(valueWord), CommandWordToCodeForm(maskWord), subscriber);
}

int D_CLIENT::UnregisterCallback(DISPATCHER_CALLBACK* handle) {
  return registry_ == nullptr ? -1 : registry_->remove(handle);
}

DISPATCHER_CALLBACK* D_CLIENT::FindCallback(DISPATCHER_CALLBACK* handle) {
  return registry_ == nullptr ? nullptr : registry_->find(handle);
}

int D_CLIENT::WriteCpuState(uint32_t state) {
  int fd = socket_.load();
  if (fd < 0) {
    ERR_PRINT("D_CLIENT::WriteCpuState err");
    return -1;
  }
  return platform::LinkWriteOwnState(fd, state);
}

uint32_t D_CLIENT::CheckCpuState() {
  int fd = socket_.load();
  if (fd < 0) {
    ERR_PRINT("D_CLIENT::CheckCpuState err");
    return 0;
  }
  // The state is bits 4 to 7 of the word read: 0x35 gives 3. 0 is also returned when there is no
  // socket.
  return (platform::LinkReadWord(fd) >> 4) & 15u;
}

void D_CLIENT::socket_connect() {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(platform::PeerPort()));
  // A bad address is only logged; connect then fails and the loop below keeps retrying.
  if (inet_pton(AF_INET, platform::PeerHost().c_str(), &peer.sin_addr) != 1)
    ERR_PRINT("D_CLIENT::socket_connect bad peer address %s\n", platform::PeerHost().c_str());

  WriteCpuState(CPUSTATE_CONNECTING);
  // Looks once a second until the state read back is CPUSTATE_CONNECTING; a stop ends the wait
  // without connecting.
  for (;;) {
    uint32_t state = CheckCpuState();
    TRACE_PRINT("D_CLIENT::socket_connect  CheckCpuState [%d]\n", static_cast<int>(state));
    if (state == CPUSTATE_CONNECTING) break;
    if (WaitStopFor(1000)) return;
  }
  int attempts = 0;
  // Each failed attempt is followed by a pause and a fresh socket.
  while (connect(socket_.load(), reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    ++attempts;
    TRACE_PRINT("D_CLIENT::socket_connect err [%d], retrying...[%d]\n", attempts,
                static_cast<int>(CheckCpuState()));
    WriteCpuState(CPUSTATE_RETRYING);
    // A failed connect leaves the socket unusable: pause, then try with a new one.
    if (WaitStopFor(kConnectRetryMs)) return;
    NewSocket();
  }
  int one = 1;
  // TCP_NODELAY sends each small message at once instead of holding it for coalescing.
  setsockopt(socket_.load(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  TRACE_PRINT("D_CLIENT::socket_connect  CheckCpuState [%d]\n", 3);
  WriteCpuState(CPUSTATE_CONNECT_SUCCESS);
  // Releases both threads from WaitConnected.
  connected_.store(true);
}

int D_CLIENT::JoinReceiveThread() {
  if (!receiveStarted_ || receiveJoined_) return -1;
  int r = pthread_join(receiveThread_, nullptr);
  // Marked joined even when pthread_join fails, so the thread is never joined twice.
  receiveJoined_ = true;
  return r;
}

void D_CLIENT::WaitForStop() {
  bool peerClosed = false;
  for (;;) {
    // The receive thread sees the peer's close itself unless it is held at
    // its gate; once the close is seen, the socket is not watched again (it
    // stays readable) and the gate is looked at instead.
    pollfd watch[3] = {{StopRequestFd(), POLLIN, 0}, {receiveEndFd_, POLLIN, 0}, {socket_.load(), POLLRDHUP, 0}};
    if (peerClosed || !connected_.load()) watch[2].fd = -1;
    // poll ignores a descriptor of -1; without a seen close it waits indefinitely, afterwards it
    // wakes every 50 ms to look at the gate.
    int n = poll(watch, 3, peerClosed ? kReceiveEndPollMs : -1);
    // Returns on a stop, on a receive thread never started, or once the receive thread has
    // signalled its end.
    if (StopRequested() || !receiveStarted_ || (n > 0 && watch[1].revents != 0)) return;
    if (n > 0 && watch[2].revents != 0) peerClosed = true;
    // The peer has closed: a receive thread that passes its gate reads what
    // is left and ends; one held at its gate never will.
    if (peerClosed && IsThreadRunning(GATE_BUS_RECEIVE) == 0) {
      ERR_PRINT("D_CLIENT: the peer closed the link while the receive thread is held at its gate\n");
      return;
    }
  }
}

void D_CLIENT::EndReceive() {
  if (!receiveStarted_ || receiveJoined_) return;
  if (!connected_.load()) {
    // Still waiting for the link: nothing is held, it is cancelled in its pause.
    StopThread(&receiveThread_);
    receiveJoined_ = true;
    return;
  }
  ending_ = true;
  int fd = socket_.load();
  // Shutting the read side makes a pending read see end of stream, so ReadExactly returns -1 and
  // the loop ends.
  if (fd >= 0) shutdown(fd, SHUT_RD);
  // The pass lets a thread held at its gate through once, and ReceiveLoop then leaves on ending_.
  GatePassForStop pass(GATE_BUS_RECEIVE);
  JoinReceiveThread();
}

void D_CLIENT::WaitConnected(const char* who) {
  TRACE_PRINT("D_CLIENT::%s waiting..", who);
  while (!connected_.load()) usleep(kConnectPollMicros);
  TRACE_PRINT("D_CLIENT::%s CPUSTATE_CONNECT_SUCCESS", who);
}

void* D_CLIENT::dispatcher_client_transmit(void* self) {
  static_cast<D_CLIENT*>(self)->TransmitLoop();
  return nullptr;
}

void* D_CLIENT::dispatcher_client_receive(void* self) {
  static_cast<D_CLIENT*>(self)->ReceiveLoop();
  return nullptr;
}

bool D_CLIENT::WriteToLink(const DispatcherMessage* message) {
  const uint8_t* p = MsgBytes(message);
  // The length counts words, header included.
  size_t left = static_cast<size_t>(MsgLength(message)) * 4;
  while (left > 0) {
    // MSG_NOSIGNAL makes a broken link fail with an error instead of raising SIGPIPE.
    ssize_t n = send(socket_.load(), p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A send of zero bytes counts as failure, as do errors other than EINTR.
    if (n <= 0) {
      ERR_PRINT("D_CLIENT::dispatcher_client_transmit sendError [err %d] [src %X] [dst %X] [cmd %X]\n",
                static_cast<int>(n), MsgSource(message), MsgDestination(message), MsgCommandCode(message));
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

void D_CLIENT::TransmitLoop() {
  WaitConnected("dispatcher_client_transmit");
  while (WaitWhileStopped(GATE_BUS_TRANSMIT)) {
    DispatcherMessage* message = nullptr;
    // A failed take pauses 1 s before the gate is looked at again.
    if (sendQueue_.GetQueue(&message) != 0) {
      ERR_PRINT("D_CLIENT::dispatcher_client_transmit GetQueue err");
      sleep(1);
      continue;
    }
    int oldState;
    // Cancellation is off from the take to the release, so a stop cannot leave a message
    // unreleased or half written to the link.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &oldState);
    uint8_t destination = MsgDestination(message);
    // Local delivery runs before the link write.
    if ((destination == DEST_LOCAL || destination == DEST_BOTH) && registry_ != nullptr)
      registry_->match(message);
    bool linkOk = true;
    if (destination == DEST_PEER || destination == DEST_BOTH) {
      // The spare-word flag is cleared in the message itself, after local delivery.
      MsgSetFlags(message, static_cast<uint8_t>(MsgFlags(message) & ~MSG_FLAG_SPARE_WORD));
      linkOk = WriteToLink(message);
    }
    // Released whether or not the write succeeded.
    ReleaseMessage(g_DispatcherMemory, message);
    if (!linkOk) {
      // The link is broken: shut it down so the receive thread ends and the
      // process stops, rather than leaving local delivery silently dead.
      shutdown(socket_.load(), SHUT_RDWR);
      pthread_setcancelstate(oldState, nullptr);
      return;
    }
    pthread_setcancelstate(oldState, nullptr);
  }
}

// 0 when all bytes were read; otherwise the errno of the failure (or -1 for end of stream).
int D_CLIENT::ReadExactly(uint8_t* buffer, size_t bytes) {
  size_t got = 0;
  while (got < bytes) {
    ssize_t n = read(socket_.load(), buffer + got, bytes - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return -1;
    // EINTR and EAGAIN retry at once.
    if (errno == EINTR || errno == EAGAIN) continue;
    return errno;
  }
  return 0;
}

// The byte source is a function, so any reader can feed it; *buffer only grows, and the caller
// owns and frees it.
PeerRead ReadPeerMessage(PeerReadFn read, void* context, uint32_t** buffer, uint32_t* capacity) {
  uint8_t header[kMsgHeaderBytes];
  int err = read(context, header, sizeof header);
  if (err == ECONNRESET) {
    ERR_PRINT("D_CLIENT::dispatcher_client_receive: Connection needs reset here");
    return PeerRead::kReset;
  }
  if (err < 0) {
    // A normal close of the link by the peer: no error to report. The
    // engine's own stop ends the link the same way and says nothing here.
    if (!StopRequested()) ERR_PRINT("D_CLIENT::dispatcher_client_receive: the peer closed the link\n");
    return PeerRead::kEnded;
  }
  if (err != 0) {
    TRACE_PRINT("D_CLIENT::dispatcher_client_receive, DPR connection dropped [%d]\n", err);
    ERR_PRINT("D_CLIENT::dispatcher_client_receive recError [errno %d]\n", err);
    return PeerRead::kEnded;
  }
  // The first 2 header bytes, big-endian, give the length in words.
  uint32_t length = LoadBe16(header);
  if (length > kMsgMaxReceiveWords) {
    ERR_PRINT("D_CLIENT::dispatcher_client_receive length err %d\n", static_cast<int>(length));
    return PeerRead::kSkipped;
  }
  if (length < kMsgHeaderWords) {
    ERR_PRINT("D_CLIENT::dispatcher_client_receive: Invalid payload size, message skipped");
    return PeerRead::kSkipped;
  }
  // Example: capacity 16 and a 40-word message free the buffer and calloc 40 words; a later
  // 20-word message reuses it.
  if (*buffer == nullptr || *capacity < length) {
    std::free(*buffer);
    *buffer = static_cast<uint32_t*>(std::calloc(length, sizeof(uint32_t)));
    *capacity = *buffer != nullptr ? length : 0;
    if (*buffer == nullptr) {
      ERR_PRINT("D_CLIENT::dispatcher_client_receive malloc err %d\n", static_cast<int>(length));
      return PeerRead::kSkipped;
    }
  }
  auto* bytes = reinterpret_cast<uint8_t*>(*buffer);
  std::memcpy(bytes, header, sizeof header);
  // Payload bytes are length times 4 less the header; a message of exactly kMsgHeaderWords reads
  // none.
  err = read(context, bytes + kMsgHeaderBytes, static_cast<size_t>(length) * 4 - kMsgHeaderBytes);
  if (err == ECONNRESET) {
    ERR_PRINT("D_CLIENT::dispatcher_client_receive: Connection Reset");
    ERR_PRINT("D_CLIENT::dispatcher_client_receive: Connection needs reset here");
    return PeerRead::kReset;
  }
  if (err == EINVAL) {
    ERR_PRINT("D_CLIENT::dispatcher_client_receive: Invalid payload size, message skipped");
    return PeerRead::kSkipped;
  }
  if (err != 0) {
    // End of stream (-1) is printed as 0.
    int code = err < 0 ? 0 : err;
    ERR_PRINT("D_CLIENT::dispatcher_client_receive couldn't get the data %d \n", code);
    ERR_PRINT("D_CLIENT::dispatcher_client_receive recError [errno %d]\n", code);
    return PeerRead::kEnded;
  }
  return PeerRead::kMessage;
}

void D_CLIENT::ReceiveLoop() {
  WaitConnected("dispatcher_client_receive");
  // Adapts ReadExactly to the byte-source signature ReadPeerMessage takes.
  auto read = [](void* self, uint8_t* buffer, size_t bytes) {
    return static_cast<D_CLIENT*>(self)->ReadExactly(buffer, bytes);
  };
  while (WaitWhileStopped(GATE_BUS_RECEIVE)) {
    // The pass EndReceive gives a thread held at its gate is for leaving:
    // messages still buffered on the link would otherwise be read after its
    // side was shut, and the next turn would park at the closed gate for good.
    if (ending_.load()) break;
    PeerRead result = ReadPeerMessage(read, this, &receiveBuffer_, &receiveCapacity_);
    // ending_ is checked again because the read-side shutdown may be what ended the read.
    if (result == PeerRead::kEnded || ending_.load()) break;
    // kReset and kSkipped go on to the next message.
    if (result != PeerRead::kMessage) continue;
    // A stop does not cut a delivery short (a subscriber may hold its lock).
    CancelOffScope whole;
    // receiveBuffer_ is overwritten by the next read, so a subscriber that keeps the data must
    // copy it, as CaptureDispatcherMessage does.
    if (registry_ != nullptr && registry_->match(reinterpret_cast<DispatcherMessage*>(receiveBuffer_)) != 0)
      ERR_PRINT("D_CLIENT::dispatcher_client_receive: call_back->match err");
  }
  // The link is gone: main's wait ends.
  const uint64_t one = 1;
  // Wakes WaitForStop through its receive-end descriptor.
  if (receiveEndFd_ >= 0 && write(receiveEndFd_, &one, sizeof one) < 0)
    ERR_PRINT("D_CLIENT::dispatcher_client_receive: the end cannot be told\n");
}

DispatcherMessage* D_CLIENT::TakeQueuedForTest() {
  DispatcherMessage* m = nullptr;
  // Null when EmptyState reports 2 or the take fails.
  if (sendQueue_.EmptyState() == 2 || sendQueue_.GetQueue(&m) != 0) return nullptr;
  return m;
}

void WaitPeerReady() {
  if (g_Dispatcher == nullptr) return;
  uint32_t state = g_Dispatcher->CheckCpuState();
  // Looks every 200 ms with no timeout.
  while (state != CPUSTATE_PEER_READY) {
    usleep(200000);
    state = g_Dispatcher->CheckCpuState();
    TRACE_PRINT("Waiting on ColdFire.  CheckCpuState [%d]\n", static_cast<int>(state));
  }
}

int StartNfsServer() {
  // On the simulated instrument nothing is run, yet the NFS state is still written.
  if (platform::IsSimulated()) {
    std::printf("NFS server not started on the simulated instrument\n");
  } else {
    // mountd runs first; nfsd is not tried when mountd fails, and the first nonzero status is
    // returned.
    int status = platform::RunProgram({"/bin/rpc.mountd"});
    if (status != 0) {
      ERR_PRINT("FAILED TO START MOUNTD.  NFS SERVER CANNOT START.");
      return status;
    }
    status = platform::RunProgram({"/bin/rpc.nfsd"});
    if (status != 0) {
      ERR_PRINT("FAILED TO START NFS SERVER.");
      return status;
    }
  }
  if (g_Dispatcher != nullptr) g_Dispatcher->WriteCpuState(CPUSTATE_NFS_STARTED);
  TRACE_PRINT("NFS SERVER STARTED");
  return 0;
}
