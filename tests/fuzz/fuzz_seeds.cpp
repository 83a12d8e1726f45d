// Writes the fuzzers' seed corpora: one file per kind of work a Finder does
// on the fuzz share, as a run of AFP requests for the request fuzzer and as
// the DSI stream a client would send for the stream fuzzer.
// Usage: corvane_fuzz_seeds REQUEST_FOLDER [STREAM_FOLDER]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/volume/volume_registry.h"
#include "tests/client/afp_codes.h"
#include "tests/client/afp_login.h"
#include "tests/client/dsi_client.h"
#include "tests/client/wire.h"
#include "tests/fuzz/fuzz_setup.h"

using afptest::RequestBuilder;

namespace {

// The volume ID every builder writes into its requests. It is zero until main looks up the share,
// so main must set it before any of the run builders below is called.
uint16_t gVolume = 0;
constexpr uint32_t kRoot = 2;
constexpr uint16_t kFork = 1;    // the session's first fork reference
constexpr uint16_t kDesktop = 1;  // the session's first desktop reference

// Every request starts with its command byte and a second byte, which is zero unless the caller
// passes a flag (the fork choice for opens, 0x80 for the older reads and writes).
RequestBuilder Start(uint8_t command, uint8_t flag = 0) {
  RequestBuilder request;
  request.Add8(command).Add8(flag);
  return request;
}

// Adds the share's volume ID and kRoot, the directory ID every path in such a request is resolved
// from.
RequestBuilder OnVolume(uint8_t command, uint8_t flag = 0) {
  RequestBuilder request = Start(command, flag);
  request.Add16(gVolume).Add32(kRoot);
  return request;
}

// A path is a type byte followed by the name as a Pascal string. Type 2 marks this short-name
// form, and UnicodePath uses type 3.
RequestBuilder& Path(RequestBuilder& request, const std::string& name) { return request.Add8(2).AddPascal(name); }

// The hint constant is passed through as it is; the name goes in whatever form AddUnicodeName
// gives it.
RequestBuilder& UnicodePath(RequestBuilder& request, const std::string& name) {
  return request.Add8(3).AddUnicodeName(name, 0x08000103);
}

std::vector<uint8_t> Done(RequestBuilder& request) { return request.Bytes(); }

using Run = std::vector<std::vector<uint8_t>>;

// Reads only: the share's parameters, listings of the root and of Folder, the facts of one file by
// a Unicode path, a path with NUL bytes in it, and the server's parameters.
Run Browse() {
  RequestBuilder volParms = Start(afptest::kFPGetVolParms);
  volParms.Add16(gVolume).Add16(0x0fff);
  RequestBuilder enumerate = OnVolume(afptest::kFPEnumerateExt2);
  enumerate.Add16(0xffff).Add16(0xffff).Add16(100).Add32(1).Add32(65536);
  Path(enumerate, "");
  RequestBuilder oldEnumerate = OnVolume(afptest::kFPEnumerate);
  oldEnumerate.Add16(0x077f).Add16(0x1f7f).Add16(20).Add16(1).Add16(4096);
  Path(oldEnumerate, "Folder");
  RequestBuilder parms = OnVolume(afptest::kFPGetFileDirParms);
  parms.Add16(0xffff).Add16(0xffff);
  UnicodePath(parms, "Folder:Document");
  RequestBuilder nulPath = OnVolume(afptest::kFPGetFileDirParms);
  // The explicit length of 15 (6 for "Folder", 2 NULs, 7 for "Read Me") is needed. Built from the
  // bare literal, the string would stop at the first NUL and the request would carry only
  // "Folder".
  nulPath.Add16(0x077f).Add16(0x1f7f).Add8(2).AddPascal(std::string("Folder\0\0Read Me", 15));
  RequestBuilder server = Start(afptest::kFPGetSrvrParms);
  return {Done(volParms), Done(enumerate), Done(oldEnumerate), Done(parms), Done(nulPath), Done(server)};
}

// fork is sent as the open's flag byte: main builds one run with 0 and one with 0x80. The order
// matters. The file is created, then opened, and only then do the writes, locks, reads and
// parameter changes go to kFork, the reference the open is expected to hand out. The close comes
// last.
Run ForkWork(uint8_t fork) {
  RequestBuilder create = OnVolume(afptest::kFPCreateFile);
  Path(create, "New File");
  RequestBuilder open = OnVolume(afptest::kFPOpenFork, fork);
  open.Add16(0x0200).Add16(0x0003);
  Path(open, "New File");
  // After the command and flag come 2 bytes of fork, 8 of offset and 8 of length: 20 bytes before
  // the data. AsStream passes that 20 as the DSI Write's data offset.
  RequestBuilder write = Start(afptest::kFPWriteExt);
  write.Add16(kFork).Add64(0).Add64(5).AddBytes(std::string_view("hello"));
  // The older write has 4-byte offset and length fields: 1 + 1 + 2 + 4 + 4 = 12 bytes before the
  // data, the offset AsStream uses for it.
  RequestBuilder oldWrite = Start(afptest::kFPWrite, 0x80);
  oldWrite.Add16(kFork).Add32(0).Add32(3).AddBytes(std::string_view("end"));
  RequestBuilder lock = Start(afptest::kFPByteRangeLockExt);
  lock.Add16(kFork).Add64(0).Add64(10);
  RequestBuilder oldLock = Start(afptest::kFPByteRangeLock, 0x80);
  // static_cast<uint32_t>(-2) is 0xFFFFFFFE, so this lock starts near the top of the 32-bit range,
  // with a length of 0xFFFFFFFF.
  oldLock.Add16(kFork).Add32(static_cast<uint32_t>(-2)).Add32(0xffffffff);
  RequestBuilder read = Start(afptest::kFPReadExt);
  read.Add16(kFork).Add64(0).Add64(100);
  RequestBuilder oldRead = Start(afptest::kFPRead);
  oldRead.Add16(kFork).Add32(0).Add32(100).Add8(0xff).Add8('\r');
  RequestBuilder setLength = Start(afptest::kFPSetForkParms);
  // 1 << 20 is 1048576, widened to 64 bits by Add64, so the fork's length is set far past the 8
  // bytes written above.
  setLength.Add16(kFork).Add16(0x4000).Add64(1 << 20);
  RequestBuilder getParms = Start(afptest::kFPGetForkParms);
  getParms.Add16(kFork).Add16(0x7fff);
  RequestBuilder flush = Start(afptest::kFPFlushFork);
  flush.Add16(kFork);
  RequestBuilder close = Start(afptest::kFPCloseFork);
  close.Add16(kFork);
  return {Done(create), Done(open),     Done(write),     Done(oldWrite), Done(lock),  Done(oldLock),
          Done(read),   Done(oldRead),  Done(setLength), Done(getParms), Done(flush), Done(close)};
}

// Each request builds on the ones before it. "Made" is created, "Read Me" is renamed "Read Me
// Too", and that file is moved into Made as "Moved". Folder:Document is copied into Made with an
// empty new name. The later requests then name "Made:Moved" and "Made:Document", so reordering the
// run changes what they find.
Run Namespace() {
  RequestBuilder makeDir = OnVolume(afptest::kFPCreateDir);
  Path(makeDir, "Made");
  RequestBuilder rename = OnVolume(afptest::kFPRename);
  Path(rename, "Read Me");
  Path(rename, "Read Me Too");
  RequestBuilder move = Start(afptest::kFPMoveAndRename);
  move.Add16(gVolume).Add32(kRoot).Add32(kRoot);
  Path(move, "Read Me Too");
  Path(move, "Made");
  Path(move, "Moved");
  RequestBuilder copy = Start(afptest::kFPCopyFile);
  copy.Add16(gVolume).Add32(kRoot).Add16(gVolume).Add32(kRoot);
  Path(copy, "Folder:Document");
  Path(copy, "Made");
  Path(copy, "");
  RequestBuilder attributes = OnVolume(afptest::kFPSetFileDirParms);
  attributes.Add16(0x0001);
  // PadToEven brings the request to an even length after the variable-length path, so that the
  // 16-bit value that follows starts on an even offset.
  Path(attributes, "Made:Moved").PadToEven().Add16(0x8120);
  RequestBuilder remove = OnVolume(afptest::kFPDelete);
  Path(remove, "Made:Document");
  // This request uses directory ID 1 instead of kRoot, with an empty path.
  RequestBuilder escape = Start(afptest::kFPGetFileDirParms);
  escape.Add16(gVolume).Add32(1).Add16(0xffff).Add16(0xffff);
  Path(escape, "");
  RequestBuilder parent = OnVolume(afptest::kFPDelete);
  // The length of 7 (2 NULs and the 5 bytes of "Share") has to be explicit: from the bare literal
  // the std::string would be empty.
  parent.Add8(2).AddPascal(std::string("\0\0Share", 7));
  return {Done(makeDir), Done(rename), Done(move),   Done(copy),
          Done(attributes), Done(remove), Done(escape), Done(parent)};
}

// kDesktop is the reference FPOpenDT is expected to return, so the open comes first and the close
// last, with every other request in between.
Run Desktop() {
  RequestBuilder open = Start(afptest::kFPOpenDT);
  open.Add16(gVolume);
  RequestBuilder comment = Start(afptest::kFPAddComment);
  comment.Add16(kDesktop).Add32(kRoot);
  Path(comment, "Folder").PadToEven().AddPascal("a comment");
  RequestBuilder getComment = Start(afptest::kFPGetComment);
  getComment.Add16(kDesktop).Add32(kRoot);
  Path(getComment, "Folder");
  RequestBuilder appl = Start(afptest::kFPAddAPPL);
  // The same four-byte code is used again by the FPGetAPPL and FPGetIconInfo requests below, so
  // they ask for what this one added.
  appl.Add16(kDesktop).Add32(kRoot).AddBytes(std::string_view("CRVN")).Add32(7);
  Path(appl, "Read Me");
  RequestBuilder getAppl = Start(afptest::kFPGetAPPL);
  getAppl.Add16(kDesktop).AddBytes(std::string_view("CRVN")).Add16(1).Add16(0x0fff);
  RequestBuilder iconInfo = Start(afptest::kFPGetIconInfo);
  iconInfo.Add16(kDesktop).AddBytes(std::string_view("CRVN")).Add16(1);
  RequestBuilder close = Start(afptest::kFPCloseDT);
  close.Add16(kDesktop);
  return {Done(open), Done(comment), Done(getComment), Done(appl), Done(getAppl), Done(iconInfo), Done(close)};
}

Run ExtendedAttributes() {
  RequestBuilder set = OnVolume(afptest::kFPSetExtAttr);
  set.Add16(0).Add64(0);
  // Each name or value is written with its length first: 5 for "color" and 4 for "blue". These
  // must match the strings that follow, or the server would read the wrong number of bytes.
  Path(set, "Read Me").PadToEven().Add16(5).AddBytes(std::string_view("color")).Add32(4).AddBytes(
      std::string_view("blue"));
  RequestBuilder get = OnVolume(afptest::kFPGetExtAttr);
  get.Add16(0).Add64(0).Add64(100).Add32(100);
  Path(get, "Read Me").PadToEven().Add16(5).AddBytes(std::string_view("color"));
  RequestBuilder list = OnVolume(afptest::kFPListExtAttrs);
  list.Add16(0).Add16(0).Add32(0).Add32(1000);
  Path(list, "Read Me");
  RequestBuilder remove = OnVolume(afptest::kFPRemoveExtAttr);
  remove.Add16(0);
  Path(remove, "Read Me").PadToEven().Add16(5).AddBytes(std::string_view("color"));
  return {Done(set), Done(get), Done(list), Done(remove)};
}

Run Session() {
  RequestBuilder token = Start(afptest::kFPGetSessionToken);
  // The 4 written just before "abcd" matches its four bytes, as it does in the
  // FPDisconnectOldSession request below.
  token.Add16(3).Add32(4).Add32(0x12345678).AddBytes(std::string_view("abcd"));
  RequestBuilder disconnect = Start(afptest::kFPDisconnectOldSession);
  disconnect.Add16(0).Add32(4).AddBytes(std::string_view("abcd"));
  RequestBuilder mapId = Start(afptest::kFPMapID, 1);
  mapId.Add32(0);
  RequestBuilder userInfo = Start(afptest::kFPGetUserInfo, 1);
  userInfo.Add32(0).Add16(0x0003);
  RequestBuilder message = Start(afptest::kFPGetSrvrMsg);
  message.Add16(0).Add16(3);
  RequestBuilder sleep = Start(afptest::kFPZzzzz);
  sleep.Add32(0);
  return {Done(token), Done(disconnect), Done(mapId), Done(userInfo), Done(message), Done(sleep)};
}

// The same run as a client sends it: a DSI session opened, logged in, the
// share opened, each request in a DSI Command (or a DSI Write carrying the
// data after the write's parameters), a tickle, and the session closed.
std::vector<uint8_t> AsStream(const Run& run) {
  // DSI request IDs count up from 0, one per frame, including the session open, login and share
  // open that come before the run. At 65536 frames the uint16_t would wrap back to 0.
  std::vector<uint8_t> stream;
  uint16_t id = 0;
  auto add = [&](uint8_t command, std::vector<uint8_t> payload, int32_t dataOffset = 0) {
    const afptest::ByteVector frame =
        afptest::EncodeFrame({afptest::kDsiRequest, command, id++, dataOffset, 0, std::move(payload)});
    stream.insert(stream.end(), frame.begin(), frame.end());
  };
  // The share is logged in and opened with the same requests the request fuzzer dispatches before
  // each input, so both corpora start from the same session state.
  add(afptest::kDsiOpenSession, {0x01, 0x04, 0x00, 0x00, 0x04, 0x00});
  add(afptest::kDsiCommand, afptest::CleartextLoginRequest(afpfuzz::kUser, afpfuzz::kPassword, "AFP3.2"));
  add(afptest::kDsiCommand, afptest::OpenVolRequest(afpfuzz::kVolumeName, 0x0020));
  for (const std::vector<uint8_t>& request : run) {
    // An empty request has no command byte and is treated as code 0, so it goes out as a plain DSI
    // Command.
    const uint8_t code = request.empty() ? 0 : request[0];
    if (code == afptest::kFPWrite || code == afptest::kFPWriteExt)
      add(afptest::kDsiWrite, request, code == afptest::kFPWrite ? 12 : 20);
    else
      add(afptest::kDsiCommand, request);
  }
  add(afptest::kDsiTickle, {});
  add(afptest::kDsiCloseSession, {});
  return stream;
}

// Opening the stream truncates, so writing the seeds again replaces each file of the same name.
void WriteSeed(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr,
                 "usage: %s REQUEST_FOLDER [STREAM_FOLDER]\n"
                 "  writes the seed corpora of the AFP request fuzzer and the DSI stream fuzzer\n",
                 argv[0]);
    return 2;
  }
  // The share has to exist and be started before FindVolume can find it; the result is
  // dereferenced without a check.
  afpfuzz::PrepareServerFolders();
  gVolume = FindVolume(afpfuzz::kVolumeName)->GetVolumeID();
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  // Every builder reads gVolume while it runs, so this list can only be built after the assignment
  // above.
  const std::vector<std::pair<const char*, Run>> seeds = {
      {"browse", Browse()},       {"data-fork", ForkWork(0)}, {"resource-fork", ForkWork(0x80)},
      {"namespace", Namespace()}, {"desktop", Desktop()},     {"extended-attributes", ExtendedAttributes()},
      {"session", Session()}};
  // JoinRequests gives each request the two-byte length prefix that SplitRequests takes apart in
  // the request fuzzer.
  for (const auto& [name, run] : seeds) WriteSeed(folder / name, afpfuzz::JoinRequests(run));
  std::printf("%zu seeds in %s\n", seeds.size(), folder.c_str());
  if (argc == 3) {
    const std::filesystem::path streams = argv[2];
    std::filesystem::create_directories(streams);
    for (const auto& [name, run] : seeds) WriteSeed(streams / name, AsStream(run));
    // One extra stream seed: a lone DSI GetStatus frame with request ID 0 and no payload. This is
    // why the count printed for the stream folder is one more than the number of runs.
    WriteSeed(streams / "status", afptest::EncodeFrame({afptest::kDsiRequest, afptest::kDsiGetStatus, 0, 0, 0, {}}));
    std::printf("%zu seeds in %s\n", seeds.size() + 1, streams.c_str());
  }
  return 0;
}
