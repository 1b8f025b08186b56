// The completion hand-off between an asynchronous RCI command and the next RCI
// statement.
//
// A handler whose command only sends a request arms the hand-off with the code
// that will report the request done (needSem) before sending it. The side that
// completes the request reports that code (postSem). The next RCI statement
// that executes, on either interpreter thread, waits for that report before it
// runs its own command. The wait is bounded (NeedSemTimeoutMs): a completion
// that never comes is reported and given up, so that the command server goes on.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>

// The hand-off is armed: set by needSem, cleared by the next RCI statement.
extern std::atomic<bool> g_NeedSemArmed;
// The code whose completion is awaited; 0 when none.
extern std::atomic<uint32_t> g_NeedSemId;

// Arms the hand-off for `code`. When already armed, prints "needSem already
// TRUE" and keeps the code armed first.
void needSem(uint32_t code);
// Reports `code` complete: posts the hand-off when it is the awaited code;
// any other code (and 0) is ignored.
void postSem(uint32_t code);

// Sets the semaphore's count back to 0 (the command server does this at start).
void InitNeedSemSem();

// The wait of an RCI statement: when armed, waits for the awaited completion
// (at most NeedSemTimeoutMs), then disarms. 0 when not armed or completed;
// -1 when the wait timed out (a line says so and the hand-off is disarmed);
// -2 when the waiting chunk is to stop (rci/chunk_stop.h) or the waits were
// abandoned (disarmed, no line).
int WaitNeedSem();

// At shutdown: releases a waiting statement and makes later waits return at
// once, so the interpreter threads can end.
void AbandonNeedSemWaits();
// Waits for one post of a peer-answer semaphore, bounded like the completion
// wait (NeedSemTimeoutMs, on the monotonic clock), released at shutdown and
// when the waiting chunk is to stop.
// 0 when the answer came, -1 otherwise.
int WaitPeerAnswer(sem_t* sem);
bool NeedSemWaitsAbandoned();

// Longest wait for a completion, in milliseconds; 0 or less waits without limit.
constexpr int kDefaultNeedSemTimeoutMs = 30000;
void SetNeedSemTimeoutMs(int ms);
int NeedSemTimeoutMs();
