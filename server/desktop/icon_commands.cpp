/*
 * Serves the icon commands from the open desktop file: FPAddIcon turns a request into a record
 * stored through afp_AddEntry, FPGetIcon finds one record by creator, file type and icon type and
 * sends its bitmap, and FPGetIconInfo steps through one creator's icons by index. Each handler
 * reads all its fields first and checks ReadPastEnd once after.
 */
#include "server/desktop/icon_commands.h"

#include <algorithm>

#include "server/desktop/desktop_request.h"
#include "server/desktop/desktop_store.h"
#include "server/wire/afp_buffer.h"
#include "server/wire/afp_handler.h"
#include "server/wire/afp_result.h"

namespace {

// Creator, file type and icon type (then a pad byte), as FPAddIcon and
// FPGetIcon send them.
DESKTOP_ENTRY ReadIconKey(BAFPBuffer& in) {
  uint8_t creator[4];
  uint8_t fileType[4];
  in.GetRawData(creator, sizeof(creator));
  in.GetRawData(fileType, sizeof(fileType));
  const auto iconType = static_cast<uint8_t>(in.GetInt8());
  in.Advance(1);
  DESKTOP_ENTRY key;
  key.SetIcon(creator, fileType, iconType);
  return key;
}

}  // namespace

int32_t FPAddIcon(BAFPSession* session, signed char* request, int32_t requestLength, signed char* /*reply*/,
                  int32_t* /*replyLength*/) {
  BAFPBuffer in(request, requestLength);
  const uint16_t reference = afpReadDesktopReference(in);
  DESKTOP_ENTRY record = ReadIconKey(in);
  // The tag is not interpreted; FPGetIconInfo sends it back as the first field of its reply.
  record.tag = static_cast<uint32_t>(in.GetInt32());
  const int16_t size = in.GetInt16();
  // The bitmap must fit the record and be present in full.
  if (in.ReadPastEnd() || size < 0 || size > kIconBitmapCapacity || size > in.Remaining()) return kFPParamErr;
  // The checked size also bounds the copy below, both out of the request and into record.data.
  record.SetBitmapSize(size);
  in.GetRawData(record.data, size);
  // An icon with the same key is overwritten only when its bitmap size matches; a different size
  // gives kFPIconTypeError.
  return afp_AddEntry(session, reference, &record);
}

int32_t FPGetIcon(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                  int32_t* replyLength) {
  BAFPBuffer in(request, requestLength);
  const uint16_t reference = afpReadDesktopReference(in);
  const DESKTOP_ENTRY key = ReadIconKey(in);
  const int16_t length = in.GetInt16();
  if (in.ReadPastEnd()) return kFPParamErr;
  DESKTOP_ENTRY icon;
  const int32_t result = afp_FindDTEntry(session, reference, &key, 0, nullptr, &icon);
  if (result != kFPNoErr) return result;
  // A stored size outside the bitmap area (a damaged record) is cut to it.
  const int32_t stored = std::clamp<int32_t>(icon.BitmapSize(), 0, kIconBitmapCapacity);
  // The client's length caps the reply: asking 128 bytes of a 256-byte bitmap sends 128; a length
  // of zero or less sends no data.
  const int32_t count = std::min<int32_t>(length, stored);
  if (count > 0) {
    BAFPBuffer out(reply, kReplyAreaSize);
    out.AddRawData(icon.data, count);
    *replyLength = out.GetDataLength();
  }
  return kFPNoErr;
}

int32_t FPGetIconInfo(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                      int32_t* replyLength) {
  BAFPBuffer in(request, requestLength);
  const uint16_t reference = afpReadDesktopReference(in);
  uint8_t creator[4];
  in.GetRawData(creator, sizeof(creator));
  const int16_t index = in.GetInt16();
  if (in.ReadPastEnd()) return kFPParamErr;
  // Index 0 asks for the icon of file type 0 and icon type 0.
  const uint8_t noType[4] = {};
  DESKTOP_ENTRY key;
  key.SetIcon(creator, noType, 0);
  DESKTOP_ENTRY icon;
  // A nonzero index counts this creator's icons in file order whatever their types, so index 2
  // gives the second one met; a negative index gives kFPItemNotFound.
  const int32_t result = afp_FindDTEntry(session, reference, &key, index, nullptr, &icon);
  if (result != kFPNoErr) return result;
  BAFPBuffer out(reply, kReplyAreaSize);
  out.AddInt32(static_cast<int32_t>(icon.tag));
  out.AddRawData(icon.fileType, sizeof(icon.fileType));
  out.AddInt8(static_cast<int8_t>(icon.IconType()));
  out.AddInt8(0);
  out.AddInt16(icon.BitmapSize());
  *replyLength = out.GetDataLength();
  return kFPNoErr;
}
