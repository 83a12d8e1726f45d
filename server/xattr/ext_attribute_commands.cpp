#include "server/xattr/ext_attribute_commands.h"

#include <cstring>

#include "platform/node.h"
#include "server/afp/afp_session.h"
#include "server/fs/access_rights.h"
#include "server/fs/afp_object.h"
#include "server/fs/object_request.h"
#include "server/wire/afp_buffer.h"
#include "server/wire/afp_handler.h"
#include "server/wire/afp_result.h"
#include "server/wire/status_result.h"

namespace {

constexpr uint16_t kNoFollowOption = 0x0001;
constexpr uint16_t kCreateOnlyOption = 0x0002;
constexpr uint16_t kReplaceOnlyOption = 0x0004;
constexpr uint16_t kAttributeNameSize = 255;
constexpr int32_t kReplyHeaderSize = 6;  // bitmap and length

// What every request names: the object, resolved inside the share.
struct AttributeTarget {
  VolumeRef volume;
  uint16_t bitmap = 0;
  BEntry entry;
  // A symbolic link addressed itself (no-follow option). Linux keeps no
  // user attributes on links: it has none, and none can be set.
  bool isLink = false;
};

// Reads the volume, directory ID and bitmap, then `skip` bytes of fields
// the command does not use, then the path; resolves the object.
int32_t ReadTarget(BAFPSession* session, BAFPBuffer& in, int32_t skip, int32_t* maxReply, AttributeTarget* target) {
  in.Advance(2);
  ObjectRequest object;
  if (afpReadVolumeAndDirectory(session, in, &object) != kFPNoErr) return kFPParamErr;
  target->volume = object.volume;
  target->bitmap = static_cast<uint16_t>(in.GetInt16());
  in.Advance(skip);
  if (maxReply != nullptr) *maxReply = in.GetInt32();
  if (in.ReadPastEnd()) return kFPParamErr;
  int32_t result = afpReadPath(in, &object.path);
  if (result != kFPNoErr) return result;
  const bool follow = (target->bitmap & kNoFollowOption) == 0;
  if ((result = afpResolveObject(object, &target->entry, follow)) != kFPNoErr) return result;
  EntryInfo info;
  target->isLink = target->entry.GetInfo(&info) == B_OK && info.isSymlink;
  return kFPNoErr;
}

// The name after the pad: a 16-bit length and UTF-8, converted.
int32_t ReadName(BAFPBuffer& in, char (&name)[kAttributeNameSize]) {
  in.AdvanceIfOdd();
  uint16_t length = static_cast<uint16_t>(in.GetInt16());
  if (in.ReadPastEnd() || length == 0) return kFPParamErr;
  return in.GetUniString(name, sizeof(name), &length) == kFPNoErr ? kFPNoErr : kFPParamErr;
}

// A name the object does not have. AFP 3.2 clients tell it from a missing
// object by kFPMiscErr.
int32_t NoSuchAttribute(BAFPSession* session) {
  return session->GetAFPVersion() >= kAFPVersion32 ? kFPMiscErr : kFPObjectNotFound;
}

}  // namespace

int32_t FPGetExtAttribute(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                          int32_t* replyLength) {
  BAFPBuffer in(request, requestLength);
  AttributeTarget target;
  int32_t maxReply = 0;
  int32_t result = ReadTarget(session, in, 16, &maxReply, &target);  // offset, request count
  if (result != kFPNoErr) return result;
  char name[kAttributeNameSize];
  if (ReadName(in, name) != kFPNoErr) return kFPParamErr;
  if (target.isLink) return NoSuchAttribute(session);
  BNode node(target.entry.DiskPath().c_str());
  attr_info info;
  if (node.InitCheck() != B_OK) return kFPParamErr;
  if (node.GetAttrInfo(name, &info) != B_OK) return NoSuchAttribute(session);
  const int32_t replyArea = session->GetRequestQuantum();
  BAFPBuffer out(reply, replyArea);
  out.AddInt16(static_cast<int16_t>(target.bitmap));
  out.AddInt32(static_cast<int32_t>(info.size));
  // A value is sent whole or not at all: a client must not take part of it
  // for all of it.
  if (maxReply > 0) {
    if (maxReply < info.size) return kFPParamErr;
    if (kReplyHeaderSize + info.size > replyArea) return kFPMiscErr;
    const ssize_t got = node.ReadAttr(name, 0, 0, out.GetCurrentPosPtr(), static_cast<size_t>(info.size));
    if (got != info.size) return kFPMiscErr;
    out.Advance(static_cast<int32_t>(got));
  }
  *replyLength = out.GetDataLength();
  return kFPNoErr;
}

int32_t FPSetExtAttribute(BAFPSession* session, signed char* request, int32_t requestLength, signed char* /*reply*/,
                          int32_t* /*replyLength*/) {
  BAFPBuffer in(request, requestLength);
  AttributeTarget target;
  int32_t result = ReadTarget(session, in, 8, nullptr, &target);  // offset
  if (result != kFPNoErr) return result;
  char name[kAttributeNameSize];
  if (ReadName(in, name) != kFPNoErr) return kFPParamErr;
  const int32_t length = in.GetInt32();
  // The value must lie within the request.
  if (in.ReadPastEnd() || length < 0 || length > in.Remaining()) return kFPParamErr;
  if ((result = afpRequireMetadataChange(session, target.volume.get(), target.entry)) != kFPNoErr) return result;
  if (target.isLink) return kFPAccessDenied;
  BNode node(target.entry.DiskPath().c_str());
  if (node.InitCheck() != B_OK) return kFPParamErr;
  attr_info info;
  const bool exists = node.GetAttrInfo(name, &info) == B_OK;
  if (exists && (target.bitmap & kCreateOnlyOption)) return kFPObjectExists;
  if (!exists && (target.bitmap & kReplaceOnlyOption)) return kFPObjectNotFound;
  const ssize_t written = node.WriteAttr(name, 0, 0, in.GetCurrentPosPtr(), static_cast<size_t>(length));
  return written == length ? kFPNoErr : kFPMiscErr;
}

int32_t FPRemoveExtAttribute(BAFPSession* session, signed char* request, int32_t requestLength, signed char* /*reply*/,
                             int32_t* /*replyLength*/) {
  BAFPBuffer in(request, requestLength);
  AttributeTarget target;
  int32_t result = ReadTarget(session, in, 0, nullptr, &target);
  if (result != kFPNoErr) return result;
  char name[kAttributeNameSize];
  if (ReadName(in, name) != kFPNoErr) return kFPParamErr;
  if ((result = afpRequireMetadataChange(session, target.volume.get(), target.entry)) != kFPNoErr) return result;
  if (target.isLink) return NoSuchAttribute(session);
  BNode node(target.entry.DiskPath().c_str());
  if (node.InitCheck() != B_OK) return kFPParamErr;
  const status_t status = node.RemoveAttr(name);
  return status == B_ENTRY_NOT_FOUND ? NoSuchAttribute(session) : afpResultForStatus(status, kFPParamErr);
}

int32_t FPListExtAttribute(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                           int32_t* replyLength) {
  BAFPBuffer in(request, requestLength);
  AttributeTarget target;
  int32_t maxReply = 0;
  const int32_t result = ReadTarget(session, in, 6, &maxReply, &target);  // request count, start index
  if (result != kFPNoErr) return result;
  BNode node;  // a link itself lists no names
  if (!target.isLink && node.SetTo(target.entry.DiskPath().c_str()) != B_OK) return kFPParamErr;
  BAFPBuffer out(reply, session->GetRequestQuantum());
  out.AddInt16(static_cast<int16_t>(target.bitmap));
  signed char* totalField = out.GetCurrentPosPtr();
  out.AddInt32(0);
  int32_t total = 0;
  char name[B_ATTR_NAME_LENGTH];
  while (node.GetNextAttrName(name) == B_OK) {
    const auto length = static_cast<int32_t>(std::strlen(name)) + 1;
    total += length;
    if (maxReply <= 0) continue;
    if (total > maxReply || !out.CheckSpaceNeeded(length)) {
      total -= length;
      break;
    }
    out.AddRawData(name, length);
  }
  if (maxReply == 0) total += kReplyHeaderSize;
  BAFPBuffer field(totalField, 4);
  field.AddInt32(total);
  *replyLength = out.GetDataLength();
  return kFPNoErr;
}
