// Names between the disk form the server keeps and the forms clients use.
//
// Inside the server a name is its disk form: UTF-8, precomposed, with ":"
// where the Mac user typed "/" (a file system name cannot hold "/"). Clients
// see "/" there, and ":" separates the elements of their long-name paths.
// AFP 3 clients send and get UTF-8, which Macs decompose; AFP 2.x clients
// and the long-name fields use Mac Roman. A disk name that is not UTF-8
// (made by another program) is shown as its bytes read as Mac Roman, and
// the disk layer finds it again from that form.
#pragma once

#include <string>
#include <string_view>

// The disk form of a Mac Roman name or path (null bytes kept).
std::string afpDiskNameFromMacRoman(std::string_view macRoman);
// The disk form of a well-formed UTF-8 name or path (null bytes kept).
std::string afpDiskNameFromUTF8(std::string_view utf8);

// An AFP 3 client's form of a disk name: decomposed UTF-8.
std::string afpUTF8NameFromDisk(std::string_view diskName);
// The Mac Roman form of a disk name: false when it has none (characters
// Mac Roman lacks). A name that is not UTF-8 is its own bytes.
bool afpMacRomanNameFromDisk(std::string_view diskName, std::string* macRoman);
