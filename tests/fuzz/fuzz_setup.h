// What the request fuzzers share: a settings folder with one account and one
// share holding a few files, made once per process, and the form of their
// inputs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace afpfuzz {

inline constexpr const char* kUser = "fuzz";
inline constexpr const char* kPassword = "secret";
inline constexpr const char* kVolumeName = "Share";

// Makes the folders, the account and the share (once; later calls do
// nothing) and points the process at them. Aborts when that fails: a
// fuzzer without its fixture would test nothing.
void PrepareServerFolders();

// An input is a run of requests, each a 16-bit big-endian length and that
// many bytes (the last one cut to what is left).
std::vector<std::span<const uint8_t>> SplitRequests(std::span<const uint8_t> input);
std::vector<uint8_t> JoinRequests(const std::vector<std::vector<uint8_t>>& requests);

}  // namespace afpfuzz
