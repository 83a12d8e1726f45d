/*
 * Stores Finder comments as a file-system attribute on the object's node. Each command reads the
 * same header through ReadCommentRequest and resolves the object with OpenCommentedNode. It then
 * writes, removes or reads the attribute. Add and Remove first require afpRequireMetadataChange to
 * pass, while Get only needs the object to resolve.
 */
#include "server/desktop/comment_commands.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/disk_entry.h"
#include "platform/node.h"
#include "server/desktop/desktop_request.h"
#include "server/fs/access_rights.h"
#include "server/fs/object_request.h"
#include "server/wire/afp_buffer.h"
#include "server/wire/afp_handler.h"
#include "server/wire/afp_result.h"

namespace {

constexpr const char* kCommentAttribute = "Afp_Comment";
constexpr uint32_t kCommentType = 0x52415754;  // 'RAWT'
// Comment buffers add one byte to this limit for the terminator.
constexpr int32_t kMaxCommentLength = 199;
// The object a comment request names.
struct CommentRequest {
  uint16_t reference = 0;
  int32_t dirID = 0;
  std::string path;
};

int32_t ReadCommentRequest(BAFPBuffer& in, CommentRequest* request) {
  request->reference = afpReadDesktopReference(in);
  request->dirID = in.GetInt32();
  if (in.ReadPastEnd()) return kFPParamErr;
  return afpReadDesktopPath(in, kMaxPathLength, &request->path);
}

// The commented object's node, locked for the attribute access (an object
// whose node cannot be locked is still served).
struct CommentedNode {
  VolumeRef volume;
  BEntry entry;
  BNode node;
};

int32_t OpenCommentedNode(BAFPSession* session, const CommentRequest& request, CommentedNode* target) {
  const int32_t result =
      afpResolveOnDesktop(session, request.reference, request.dirID, request.path, &target->volume, &target->entry);
  if (result != kFPNoErr) return result;
  // A node that cannot be opened by its disk path is reported as not found, even though its entry
  // resolved.
  if (target->node.SetTo(target->entry.DiskPath().c_str()) != B_OK) return kFPObjectNotFound;
  target->node.Lock();
  return kFPNoErr;
}

// Comments are stored with '/' and ':' exchanged as in names; the reply
// undoes both, so a comment reads back as it was written.
void RestoreSeparators(char* comment) {
  for (char* c = comment; *c != '\0'; ++c) {
    // Each separator is swapped: "a/b:c" becomes "a:b/c".
    if (*c == '/') *c = ':';
    else if (*c == ':') *c = '/';
  }
}

}  // namespace

int32_t FPAddComment(BAFPSession* session, signed char* request, int32_t requestLength, signed char* /*reply*/,
                     int32_t* /*replyLength*/) {
  BAFPBuffer in(request, requestLength);
  CommentRequest target;
  if (ReadCommentRequest(in, &target) != kFPNoErr) return kFPParamErr;
  // The comment starts at an even offset in the request.
  in.AdvanceIfOdd();
  char comment[kMaxCommentLength + 1];
  // The read position before the Pascal string, used below to measure what was consumed.
  const int32_t start = in.GetDataLength();
  if (in.ReadPastEnd() || in.GetString(comment, sizeof(comment), true, kLongNamePath) != kFPNoErr)
    return kFPParamErr;
  // The bytes consumed minus the length byte: a 5-character comment consumes 6 bytes, giving 5.
  // The attribute is written without a terminator.
  const int32_t length = in.GetDataLength() - start - 1;  // the Pascal length
  CommentedNode object;
  int32_t result = OpenCommentedNode(session, target, &object);
  if (result != kFPNoErr) return result;
  if ((result = afpRequireMetadataChange(session, object.volume.get(), object.entry)) != kFPNoErr) return result;
  const ssize_t written = object.node.WriteAttr(kCommentAttribute, kCommentType, 0, comment, length);
  // A short write counts as failure.
  return written == length ? kFPNoErr : kFPParamErr;
}

int32_t FPRemoveComment(BAFPSession* session, signed char* request, int32_t requestLength, signed char* /*reply*/,
                        int32_t* /*replyLength*/) {
  BAFPBuffer in(request, requestLength);
  CommentRequest target;
  if (ReadCommentRequest(in, &target) != kFPNoErr) return kFPParamErr;
  CommentedNode object;
  int32_t result = OpenCommentedNode(session, target, &object);
  if (result != kFPNoErr) return result;
  if ((result = afpRequireMetadataChange(session, object.volume.get(), object.entry)) != kFPNoErr) return result;
  // Any status from RemoveAttr other than B_OK becomes a parameter error.
  return object.node.RemoveAttr(kCommentAttribute) == B_OK ? kFPNoErr : kFPParamErr;
}

int32_t FPGetComment(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                     int32_t* replyLength) {
  BAFPBuffer in(request, requestLength);
  CommentRequest target;
  if (ReadCommentRequest(in, &target) != kFPNoErr) return kFPParamErr;
  CommentedNode object;
  const int32_t result = OpenCommentedNode(session, target, &object);
  if (result != kFPNoErr) return result;
  attr_info info;
  // A missing or empty attribute is reported as item not found.
  if (object.node.GetAttrInfo(kCommentAttribute, &info) != B_OK || info.size <= 0) return kFPItemNotFound;
  char comment[kMaxCommentLength + 1] = {};
  // At most 199 bytes are read, so a 250-byte attribute yields 199 characters; the zeroed buffer
  // supplies the terminator.
  const auto wanted = static_cast<size_t>(std::min<int64_t>(info.size, kMaxCommentLength));
  if (object.node.ReadAttr(kCommentAttribute, kCommentType, 0, comment, wanted) < 0) return kFPParamErr;
  RestoreSeparators(comment);
  BAFPBuffer out(reply, kReplyAreaSize);
  out.AddCStringAsPascal(comment);
  *replyLength = out.GetDataLength();
  return kFPNoErr;
}
