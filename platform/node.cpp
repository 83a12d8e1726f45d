/*
 * Opens a node by path without following a final link and records its device, inode and birth time
 * as its identity. Attributes are read and written through an Attributes object built on that
 * descriptor. Most calls check the init status first and run their work inside NoThrow. Attribute
 * names are listed once and then handed out one at a time until RewindAttrs or Unset clears them.
 * Bookkeeping values are kept under names made by BookkeepingName and are read whole.
 */
#include "platform/node.h"

#include "platform/no_throw.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_set>

#include "platform/node_attributes.h"
#include "platform/path.h"

BNode::BNode() = default;

BNode::BNode(const char* path) { SetTo(path); }

BNode::~BNode() { Unset(); }

status_t BNode::SetTo(const char* path) {
  Unset();
  if (path == nullptr || path[0] == '\0') return fInitStatus = B_BAD_VALUE;
  return fInitStatus = NoThrow([&]() -> status_t {
           // O_PATH opens without read or write access, so unreadable files and folders open too.
           // With O_NOFOLLOW it opens a final link itself, which the S_ISLNK test then refuses.
           UniqueFd fd(open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC));
           if (fd.Get() < 0) return StatusForErrno(errno);
           struct stat info;
           if (fstat(fd.Get(), &info) != 0) return StatusForErrno(errno);
           if (S_ISLNK(info.st_mode)) return B_BAD_VALUE;
           NodeIdentity identity;
           identity.device = static_cast<uint64_t>(info.st_dev);
           identity.inode = static_cast<uint64_t>(info.st_ino);
           struct statx extended;
           // The birth time is kept only when statx reports one; otherwise the identity keeps its
           // defaults.
           if (statx(fd.Get(), "", AT_EMPTY_PATH, STATX_BTIME, &extended) == 0 && (extended.stx_mask & STATX_BTIME) != 0) {
             identity.birthSeconds = extended.stx_btime.tv_sec;
             identity.birthNanoseconds = extended.stx_btime.tv_nsec;
           }
           fAttributes = std::make_unique<Attributes>(fd.Get(), identity);
           fFd.Reset(fd.Release());
           return B_OK;
         });
}

status_t BNode::InitCheck() const { return fInitStatus; }

void BNode::Unset() {
  // A held lock is released first.
  if (fLocked) Unlock();
  // Attributes is dropped before the descriptor it was built on is closed.
  fAttributes.reset();
  fFd.Reset();
  fInitStatus = B_NO_INIT;
  fNames.clear();
  fNextName = 0;
  fNamesListed = false;
}

status_t BNode::GetNodeRef(node_ref* ref) const {
  if (fInitStatus != B_OK) return fInitStatus;
  if (ref == nullptr) return B_BAD_VALUE;
  ref->device = static_cast<int32_t>(fAttributes->Identity().device);
  ref->node = static_cast<int64_t>(fAttributes->Identity().inode);
  return B_OK;
}

// The type is ignored, and the length is capped at SSIZE_MAX so the byte count fits the result.
ssize_t BNode::ReadAttr(const char* name, uint32_t /*type*/, off_t offset, void* buffer, size_t length) {
  if (fInitStatus != B_OK) return fInitStatus;
  if (const status_t status = CheckAttrName(name, false); status != B_OK) return status;
  if ((buffer == nullptr && length > 0) || offset < 0) return B_BAD_VALUE;
  length = std::min<size_t>(length, SSIZE_MAX);
  return NoThrow([&]() -> ssize_t { return fAttributes->Read(name, offset, buffer, length); });
}

ssize_t BNode::WriteAttr(const char* name, uint32_t /*type*/, off_t offset, const void* buffer, size_t length) {
  if (fInitStatus != B_OK) return fInitStatus;
  if (const status_t status = CheckAttrName(name, true); status != B_OK) return status;
  // Only whole values written from offset 0 are accepted; success returns the full length.
  if (offset != 0 || (buffer == nullptr && length > 0) || length > SSIZE_MAX) return B_BAD_VALUE;
  return NoThrow([&]() -> ssize_t {
    const status_t status = fAttributes->Write(name, buffer, length);
    return status == B_OK ? static_cast<ssize_t>(length) : status;
  });
}

status_t BNode::RemoveAttr(const char* name) {
  if (fInitStatus != B_OK) return fInitStatus;
  if (const status_t status = CheckAttrName(name, true); status != B_OK) return status;
  return NoThrow([&] { return fAttributes->Remove(name); });
}

status_t BNode::GetAttrInfo(const char* name, attr_info* info) {
  if (fInitStatus != B_OK) return fInitStatus;
  if (const status_t status = CheckAttrName(name, false); status != B_OK) return status;
  if (info == nullptr) return B_BAD_VALUE;
  return NoThrow([&]() -> status_t {
    int64_t size = 0;
    const status_t status = fAttributes->Size(name, &size);
    if (status == B_OK) *info = attr_info{0, size};
    return status;
  });
}

// The buffer must hold kMaxNameLength plus one bytes, because longer names are cut to
// kMaxNameLength and then terminated.
status_t BNode::GetNextAttrName(char* buffer) {
  if (fInitStatus != B_OK) return fInitStatus;
  if (buffer == nullptr) return B_BAD_VALUE;
  // The first call after SetTo or RewindAttrs lists every name at once. Later calls walk that
  // snapshot, so an attribute added meanwhile shows only after a rewind.
  if (!fNamesListed) {
    const status_t status = NoThrow([&] { return fAttributes->List(&fNames); });
    if (status != B_OK) return status;
    fNamesListed = true;
    fNextName = 0;
  }
  if (fNextName >= fNames.size()) return B_ENTRY_NOT_FOUND;
  const std::string& name = fNames[fNextName++];
  const size_t length = std::min(name.size(), kMaxNameLength);
  std::memcpy(buffer, name.data(), length);
  buffer[length] = '\0';
  return B_OK;
}

status_t BNode::RewindAttrs() {
  if (fInitStatus != B_OK) return fInitStatus;
  fNames.clear();
  fNextName = 0;
  fNamesListed = false;
  return B_OK;
}

// The inline extended attribute is read first with a 64-byte buffer. A value too long for it, or
// any failure other than a plain absence, falls through to opening the node and reading the value
// through its store.
status_t ReadBookkeepingAttrAt(const char* path, const char* key, std::string* value) {
  if (path == nullptr || value == nullptr) return B_BAD_VALUE;
  return NoThrow([&]() -> status_t {
    std::string name;
    const status_t status = BookkeepingName(key, &name);
    if (status != B_OK) return status;
    char inlineValue[64];
    const ssize_t got = lgetxattr(path, XattrName(name).c_str(), inlineValue, sizeof(inlineValue));
    if (got >= 0) {
      value->assign(inlineValue, static_cast<size_t>(got));
      return B_OK;
    }
    // Inline wins, and a node without a store id has nothing in the store.
    if (errno == ENODATA && lgetxattr(path, kIdAttribute, nullptr, 0) < 0 && errno == ENODATA)
      return B_ENTRY_NOT_FOUND;
    BNode node(path);
    const status_t opened = node.InitCheck();
    return opened == B_OK ? node.ReadBookkeepingAttr(key, value) : opened;
  });
}

status_t BNode::ReadBookkeepingAttr(const char* key, std::string* value) {
  if (fInitStatus != B_OK) return fInitStatus;
  if (value == nullptr) return B_BAD_VALUE;
  return NoThrow([&]() -> status_t {
    std::string name;
    status_t status = BookkeepingName(key, &name);
    // At most 8 tries. Each try sizes the value and reads one byte more than that. Only a read of
    // exactly the sized length is accepted: a 10-byte value read as 11 bytes grew, and read as 9
    // bytes it shrank. Either way the loop tries again, and after 8 mismatches the result is
    // B_ERROR.
    for (int attempt = 0; status == B_OK && attempt < 8; attempt++) {
      int64_t size = 0;
      status = fAttributes->Size(name, &size);
      if (status != B_OK) return status;
      // One spare byte tells a value that grew meanwhile.
      value->resize(static_cast<size_t>(size) + 1);
      const ssize_t got = fAttributes->Read(name, 0, value->data(), value->size());
      if (got < 0) return static_cast<status_t>(got);
      if (got == size) {
        value->resize(static_cast<size_t>(got));
        return B_OK;
      }
    }
    return status == B_OK ? B_ERROR : status;
  });
}

status_t BNode::WriteBookkeepingAttr(const char* key, const std::string& value) {
  if (fInitStatus != B_OK) return fInitStatus;
  return NoThrow([&]() -> status_t {
    std::string name;
    const status_t status = BookkeepingName(key, &name);
    return status == B_OK ? fAttributes->Write(name, value.data(), value.size()) : status;
  });
}

status_t BNode::RemoveBookkeepingAttr(const char* key) {
  if (fInitStatus != B_OK) return fInitStatus;
  return NoThrow([&]() -> status_t {
    std::string name;
    const status_t status = BookkeepingName(key, &name);
    return status == B_OK ? fAttributes->Remove(name) : status;
  });
}
