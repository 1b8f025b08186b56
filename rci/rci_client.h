// The last client accepted by the RCI server, for the scripting commands that
// write to it directly. Cleared when that client closes, and every write is
// serialised with the clearing, so a closed descriptor (whose number may be
// reused by a file) is never written.
#pragma once

#include <cstddef>

void ClientAccepted(int fd);
void ClientClosed(int fd);
// Writes to the last accepted client; the bytes written, or -1 when there is none.
long WriteToLastClient(const char* bytes, size_t length);
