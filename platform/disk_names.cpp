// Entry names as the file system spells them. The server keeps names in
// their disk form (UTF-8, precomposed); a lookup accepts any spelling of
// the same characters, so names other programs wrote decomposed, or in a
// mix of forms, are found too.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/path.h"
#include "platform/text_encoding.h"
#include "platform/unicode_forms.h"
#include "platform/unique_fd.h"

namespace {

// The spellings of `name` to try, in order: as given, precomposed,
// decomposed, and its Mac Roman bytes when those are no UTF-8 (how a name
// that is not UTF-8 on disk is shown to clients and comes back); spellings
// no file system could hold left out.
std::vector<std::string> LookupForms(const std::string& name) {
  std::vector<std::string> forms;
  const auto add = [&forms](std::string form) {
    if (storage_internal::IsSingleDiskName(form) && std::find(forms.begin(), forms.end(), form) == forms.end())
      forms.push_back(std::move(form));
  };
  add(name);
  if (IsASCII(name)) return forms;
  const std::string precomposed = PrecomposedUTF8(name);
  add(precomposed);
  add(DecomposedUTF8(name));
  std::string macRoman;
  if (UTF8ToMacRomanExactly(precomposed, &macRoman) && !IsValidUTF8(macRoman.data(), macRoman.size()))
    add(std::move(macRoman));
  return forms;
}

// The entry of the folder whose name is `name` in another mix of composed
// and decomposed characters. Such a spelling is no shorter than the
// precomposed one and no longer than the decomposed one, and a name whose two
// forms are the same has no other: most entries are passed over unread.
bool FindByCharacters(int dirFd, const std::string& folder, const std::string& name, std::string* diskName) {
  const std::string wanted = PrecomposedUTF8(name);
  const size_t shortest = wanted.size();
  const size_t longest = DecomposedUTF8(name).size();
  if (longest <= shortest) return false;
  UniqueFd fd(openat(dirFd, folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Get() < 0) return false;
  const UniqueDir entries = OpenFolderStream(fd);
  if (!entries) return false;
  while (const dirent* entry = readdir(entries.get())) {
    const size_t length = std::strlen(entry->d_name);
    if (length < shortest || length > longest) continue;
    const std::string candidate(entry->d_name, length);
    if (PrecomposedUTF8(candidate) == wanted) {
      *diskName = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace

namespace storage_internal {

bool IsSingleDiskName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.size() <= kMaxDiskNameLength &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string CreationForm(const std::string& name) { return PrecomposedUTF8(name); }

bool FindExisting(int dirFd, const std::string& folder, const std::string& name, struct stat* facts,
                  std::string* diskName, int* error) {
  *error = ENOENT;
  const std::vector<std::string> forms = LookupForms(name);
  for (size_t i = 0; i < forms.size(); i++) {
    const std::string path = folder.empty() ? forms[i] : JoinPath(folder, forms[i]);
    if (fstatat(dirFd, path.c_str(), facts, AT_SYMLINK_NOFOLLOW) == 0) {
      *diskName = forms[i];
      return true;
    }
    if (i == 0) *error = errno;
    // A folder that is missing or cannot be searched fails every form alike.
    if (errno == ENOTDIR || errno == EACCES) return false;
  }
  if (forms.empty() || *error != ENOENT || IsASCII(name) || !IsValidUTF8(name.data(), name.size())) return false;
  std::string found;
  if (!FindByCharacters(dirFd, folder, name, &found)) return false;
  const std::string path = folder.empty() ? found : JoinPath(folder, found);
  if (fstatat(dirFd, path.c_str(), facts, AT_SYMLINK_NOFOLLOW) != 0) return false;
  *diskName = found;
  return true;
}

}  // namespace storage_internal
