// Unicode normalization of names, through utf8proc.
//
// Names are kept precomposed (NFC) on disk, as Linux programs write them,
// and go to Mac clients decomposed (NFD), as HFS+ stores them. Like HFS+,
// both forms leave the code points in U+2000-U+2FFF, U+F900-U+FAFF and
// U+2F800-U+2FAFF as they are: Macs never decompose those, and normalizing
// them (NFC maps some of them to other characters for good) would change a
// Mac user's name on the way to the disk.
#pragma once

#include <string>
#include <string_view>

// The precomposed form of well-formed UTF-8; anything else unchanged.
std::string PrecomposedUTF8(std::string_view text);

// The decomposed form of well-formed UTF-8; anything else unchanged.
std::string DecomposedUTF8(std::string_view text);

// True when every byte is ASCII: such a text has one form only.
bool IsASCII(std::string_view text);
