// The log of an overflow-store container: what it records (the owner node,
// each value's size and file serial) and how records are framed on disk.
// Pure encoding; the container (platform/attribute_store.h) does the files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace attribute_store {

// Whose container it is. A new node reusing an inode number has another
// birth time (zero where the file system keeps none).
struct NodeIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t birthSeconds = 0;
  uint32_t birthNanoseconds = 0;
  bool operator==(const NodeIdentity&) const = default;
};

struct Entry {
  uint64_t size = 0;
  uint64_t serial = 0;  // the value file is "v" and 16 hex digits
};

// What a container's log amounts to.
struct Index {
  NodeIdentity owner;
  uint64_t nextSerial = 1;  // never reused: a stale reader cannot meet another value under an old serial
  std::map<std::string, Entry, std::less<>> entries;

  const Entry* Find(std::string_view name) const;
};

// Log records: [payload length u32][FNV-1a of payload u64][payload], all
// little-endian. Payloads: a header (kind 1: version, owner, next serial)
// opens every log; a put (kind 2: name, size, serial) or a removal (kind 3:
// name) follows per change.
std::string EncodeHeader(const Index& index);
std::string EncodePut(std::string_view name, const Entry& entry);
std::string EncodeRemove(std::string_view name);
// Applies the complete, intact records at the start of `data` to `index`
// (a log's first record must be its header, and only the first). Returns
// the bytes used; stops before a record that is cut short or damaged.
size_t ApplyRecords(std::string_view data, bool atStart, Index* index);

// The whole log a container would have if it were written afresh, and its
// size without building it.
std::string Snapshot(const Index& index);
uint64_t SnapshotSize(const Index& index);

}  // namespace attribute_store
