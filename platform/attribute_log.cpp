/*
 * Encodes container log records and replays them into an Index. Each record is a 12-byte frame, a
 * little-endian u32 payload length and u64 FNV-1a checksum, followed by a payload whose first byte
 * is its kind. ApplyRecords walks the frames, checks length and checksum, and hands each payload
 * to ApplyPayload, which demands the header as the first record only and folds puts and removals
 * into the index. Decoder reads little-endian fields and makes any overrun a lasting failure, so a
 * payload is checked once at its end. Snapshot rewrites an index as its header plus one put per
 * entry.
 */
#include "platform/attribute_log.h"

#include <algorithm>

namespace attribute_store {

namespace {

constexpr uint32_t kVersion = 1;
constexpr uint8_t kHeaderRecord = 1;
constexpr uint8_t kPutRecord = 2;
constexpr uint8_t kRemoveRecord = 3;
constexpr size_t kRecordFraming = 12;  // length and checksum
// A frame that claims a longer payload is treated as damage and ends the replay.
constexpr uint32_t kMaxPayload = 1 << 16;  // more than any record needs

// Little-endian, low byte first, keeping only `bytes` bytes: 0x0102 with 2 gives 0x02 then 0x01.
void Append(std::string* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; i++) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

uint64_t Checksum(std::string_view data) {  // FNV-1a
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : data) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string Framed(const std::string& payload) {
  std::string record;
  record.reserve(kRecordFraming + payload.size());
  Append(&record, payload.size(), 4);
  Append(&record, Checksum(payload), 8);
  return record + payload;
}

std::string NamePayload(uint8_t kind, std::string_view name) {
  std::string payload(1, static_cast<char>(kind));
  Append(&payload, name.size(), 2);
  payload += name;
  return payload;
}

class Decoder {
 public:
  explicit Decoder(std::string_view data) : fData(data) {}
  bool Ok() const { return fOk; }
  size_t Remaining() const { return fData.size() - fPosition; }
  // After the first overrun every call returns 0 and Ok stays false.
  uint64_t Get(int bytes) {
    if (!fOk || Remaining() < static_cast<size_t>(bytes)) {
      fOk = false;
      return 0;
    }
    uint64_t value = 0;
    for (int i = 0; i < bytes; i++)
      value |= static_cast<uint64_t>(static_cast<unsigned char>(fData[fPosition + i])) << (8 * i);
    fPosition += bytes;
    return value;
  }
  std::string_view Bytes(size_t length) {
    if (!fOk || Remaining() < length) {
      fOk = false;
      return {};
    }
    const std::string_view bytes = fData.substr(fPosition, length);
    fPosition += length;
    return bytes;
  }

 private:
  std::string_view fData;
  size_t fPosition = 0;
  bool fOk = true;
};

// One record's payload applied to `index`; false (and `index` untouched)
// for anything malformed or out of place.
bool ApplyPayload(std::string_view payload, bool first, Index* index) {
  Decoder decoder(payload);
  const uint64_t kind = decoder.Get(1);
  // Rejects both a non-header first record and a header anywhere later.
  if (first != (kind == kHeaderRecord)) return false;
  if (kind == kHeaderRecord) {
    if (decoder.Get(4) != kVersion) return false;
    Index header;
    header.owner.device = decoder.Get(8);
    header.owner.inode = decoder.Get(8);
    header.owner.birthSeconds = static_cast<int64_t>(decoder.Get(8));
    header.owner.birthNanoseconds = static_cast<uint32_t>(decoder.Get(4));
    header.nextSerial = decoder.Get(8);
    // A header must be exactly its fields; trailing bytes reject it.
    if (!decoder.Ok() || decoder.Remaining() != 0) return false;
    *index = std::move(header);
    return true;
  }
  // If the length cannot be read it is 0 and Bytes fails too, since the decoder is already failed.
  const std::string_view name = decoder.Bytes(decoder.Get(2));
  if (kind == kPutRecord) {
    Entry entry;
    entry.size = decoder.Get(8);
    entry.serial = decoder.Get(8);
    if (!decoder.Ok() || decoder.Remaining() != 0 || name.empty()) return false;
    index->entries.insert_or_assign(std::string(name), entry);
    // Keeps serials from being handed out again: a put with serial 7 over nextSerial 5 makes it 8.
    index->nextSerial = std::max(index->nextSerial, entry.serial + 1);
    return true;
  }
  // Removing a name that is not in the index still counts as applied.
  if (kind == kRemoveRecord && decoder.Ok() && decoder.Remaining() == 0 && !name.empty()) {
    auto entry = index->entries.find(name);
    if (entry != index->entries.end()) index->entries.erase(entry);
    return true;
  }
  return false;
}

}  // namespace

const Entry* Index::Find(std::string_view name) const {
  const auto entry = entries.find(name);
  return entry != entries.end() ? &entry->second : nullptr;
}

std::string EncodeHeader(const Index& index) {
  std::string payload(1, static_cast<char>(kHeaderRecord));
  Append(&payload, kVersion, 4);
  Append(&payload, index.owner.device, 8);
  Append(&payload, index.owner.inode, 8);
  Append(&payload, static_cast<uint64_t>(index.owner.birthSeconds), 8);
  Append(&payload, index.owner.birthNanoseconds, 4);
  Append(&payload, index.nextSerial, 8);
  return Framed(payload);
}

std::string EncodePut(std::string_view name, const Entry& entry) {
  std::string payload = NamePayload(kPutRecord, name);
  Append(&payload, entry.size, 8);
  Append(&payload, entry.serial, 8);
  return Framed(payload);
}

std::string EncodeRemove(std::string_view name) { return Framed(NamePayload(kRemoveRecord, name)); }

size_t ApplyRecords(std::string_view data, bool atStart, Index* index) {
  size_t used = 0;
  // Fewer than 12 bytes left means a frame cut short, and replay stops there.
  while (data.size() - used >= kRecordFraming) {
    Decoder framing(data.substr(used, kRecordFraming));
    const uint64_t length = framing.Get(4);
    const uint64_t checksum = framing.Get(8);
    // Compared by subtraction so a huge length cannot overflow the sum.
    if (length > kMaxPayload || data.size() - used - kRecordFraming < length) break;
    const std::string_view payload = data.substr(used + kRecordFraming, length);
    // Only the very first record of a log read from its start may be the header; appended tails
    // pass false.
    if (Checksum(payload) != checksum || !ApplyPayload(payload, atStart && used == 0, index)) break;
    used += kRecordFraming + length;
  }
  return used;
}

std::string Snapshot(const Index& index) {
  std::string log = EncodeHeader(index);
  for (const auto& [name, entry] : index.entries) log += EncodePut(name, entry);
  return log;
}

uint64_t SnapshotSize(const Index& index) {
  uint64_t size = EncodeHeader(index).size();
  // Mirrors the EncodePut layout: frame 12, kind 1, name length 2, name, size and serial 16. A
  // name "ab" gives 12+1+2+2+16 = 33 bytes.
  for (const auto& entry : index.entries) size += kRecordFraming + 1 + 2 + entry.first.size() + 16;
  return size;
}

}  // namespace attribute_store
