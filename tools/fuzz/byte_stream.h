// A fuzz input read as the peer link's byte stream (the reader function of
// ReadPeerMessage): each read takes the next bytes, and the end of the input
// is the end of the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct ByteStream {
  const uint8_t* data;
  size_t size;
  size_t at;
};

inline int ReadFromByteStream(void* context, uint8_t* buffer, size_t bytes) {
  auto* s = static_cast<ByteStream*>(context);
  if (s->size - s->at < bytes) return -1;  // the end of the stream
  std::memcpy(buffer, s->data + s->at, bytes);
  s->at += bytes;
  return 0;
}
