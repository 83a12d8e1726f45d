// corvane-admin: administers a running corvane from the command line —
// shares, accounts, guest access, the logon and server messages and the
// statistics — through the client functions of libuamshare.so only.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "server/admin/transport_settings.h"
#include "uamshare/share_path.h"
#include "uamshare/uamshare_client.h"

namespace {

// Heads every message on standard error and the usage line, so errors read as "corvane-admin:
// ...".
constexpr const char* kProgram = "corvane-admin";
// main returns this when a CommandFailed escapes a command; 0 comes from the commands themselves
// and 2 from usage errors, as kExitHelp tells the user.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// The server refuses logon and server messages of this many bytes or more.
constexpr size_t kMessageLimit = 200;

// Thrown for a bad command line; main catches it, prints the message and the usage of the group
// the words named, and exits with kExitUsage.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Thrown by Check and the message length check; main prints only its text and exits with
// kExitFailure.
struct CommandFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------
// Result codes in words.

// 'fail' for four printable characters, else the number.
std::string CodeText(int32_t code) {
  // Works on the unsigned bits so the shifts are well defined for negative codes; bytes are read
  // from the most significant one down.
  const auto bits = static_cast<uint32_t>(code);
  std::string chars;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((bits >> shift) & 0xFF);
    // Any byte outside 0x20..0x7E gives up on the text form; for -5000 the top byte is 0xFF, which
    // fails this test whether char is signed or not, so the result is "-5000".
    if (c < 0x20 || c > 0x7E) return std::to_string(code);
    chars += c;
  }
  // Four printable bytes 0x41 0x42 0x43 0x44 come out as 'ABCD', quoted to set them apart from
  // numbers.
  return "'" + chars + "'";
}

// Platform codes (the server could not be asked) sit at the bottom of the
// 32-bit range; the server's own codes are small or four characters.
bool IsTransportFailure(int32_t code) { return code < INT32_MIN + 0x10000; }

// The not-running code is tested before the transport range, so it keeps its own hint about the
// settings folder whatever its value.
std::string GeneralMeaning(int32_t code) {
  if (code == AFP_RESULT_NOT_RUNNING)
    return "server not running (is corvane started with the same CORVANE_SETTINGS_DIR?)";
  if (IsTransportFailure(code)) return "cannot reach the server";
  // Codes not named here get the generic text, which Check may still replace with a meaning given
  // for the request.
  switch (code) {
    case AFP_RESULT_NOT_UNDERSTOOD: return "the server does not know this request";
    case AFP_RESULT_NO_REPLY: return "the server did not answer";
    case AFP_RESULT_FAIL: return "the server refused the request";
    default: return "the server answered with an error";
  }
}

// One request's reading of a result code; Check takes the text of the last entry whose code
// matches.
struct Meaning {
  int32_t code;
  const char* text;
};

// Stops the command when `code` is not 0. `meanings` name what a code means
// for this request. Some library calls fold every failure into 'fail', so a
// 'fail' is checked against the server's reachability first.
void Check(int32_t code, const std::string& what, std::initializer_list<Meaning> meanings = {}) {
  // Zero is success; every other value stops the command with a CommandFailed.
  if (code == 0) return;
  // A 'fail' may stand for an unreachable server, so the statistics request is tried as a probe;
  // only a transport failure of that probe replaces the code, and its contents are ignored.
  if (code == AFP_RESULT_FAIL) {
    afp_server_stats probe;
    const int32_t reachable = AFPGetServerStatistics(&probe);
    if (IsTransportFailure(reachable)) code = reachable;
  }
  // Meanings are matched against the code after the probe, so a replaced code never picks up the
  // request's texts for 'fail' and reads "cannot reach the server" instead.
  std::string text = GeneralMeaning(code);
  for (const Meaning& meaning : meanings) {
    // A later entry with the same code wins over an earlier one.
    if (meaning.code == code) text = meaning.text;
  }
  // Example of the message: "share remove /srv/x: that folder is not shared (code ...)".
  throw CommandFailed(what + ": " + text + " (code " + CodeText(code) + ")");
}

// ---------------------------------------------------------------------------
// Flags in words and as options.

struct FlagName {
  // DescribeFlags names this entry when any bit of this mask is set in the flags.
  uint32_t bit;
  const char* name;
};

// Bits other than read-only appear only in the hex part of a share's description.
constexpr FlagName kShareFlagNames[] = {{AFP_SHARE_READ_ONLY, "read-only"}};
// The order here is the order of the words in DescribeFlags's output; guest-created and
// change-before-login have no switch in kAccountSwitches and change only through --flags.
constexpr FlagName kAccountFlagNames[] = {
    {AFP_ACCOUNT_ENABLED, "enabled"},
    {AFP_ACCOUNT_GUEST_CREATED, "guest-created"},
    {AFP_ACCOUNT_PASSWORD_EXPIRED, "expired"},
    {AFP_ACCOUNT_ADMINISTRATOR, "admin"},
    {AFP_ACCOUNT_CHANGE_BEFORE_LOGIN, "change-before-login"},
    {AFP_ACCOUNT_MAY_CHANGE_PASSWORD, "may-change-password"},
};

// "0x00000029 enabled,admin,may-change-password"; "-" names no flag.
template <size_t N>
std::string DescribeFlags(uint32_t flags, const FlagName (&names)[N]) {
  // Room for "0x", eight hex digits and the terminator, which is 11 bytes.
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08x", flags);
  std::string words;
  for (const FlagName& name : names) {
    if ((flags & name.bit) == 0) continue;
    // A comma goes before every word but the first.
    words += (words.empty() ? "" : ",") + std::string(name.name);
  }
  // Flags 0 give "0x00000000 -"; set bits with no entry in the table add no word.
  return std::string(hex) + " " + (words.empty() ? "-" : words);
}

// A switch that sets a flag bit and its opposite that clears it.
struct FlagSwitch {
  const char* set;
  const char* clear;
  uint32_t bit;
};

// Parse accepts both spellings of each entry as switches, and ApplyFlagOptions turns them into bit
// changes.
const std::vector<FlagSwitch> kShareSwitches = {{"--read-only", "--writable", AFP_SHARE_READ_ONLY}};
const std::vector<FlagSwitch> kAccountSwitches = {
    {"--enabled", "--disabled", AFP_ACCOUNT_ENABLED},
    {"--admin", "--no-admin", AFP_ACCOUNT_ADMINISTRATOR},
    {"--may-change-password", "--no-change-password", AFP_ACCOUNT_MAY_CHANGE_PASSWORD},
    {"--expired", "--not-expired", AFP_ACCOUNT_PASSWORD_EXPIRED},
};

// ---------------------------------------------------------------------------
// Command lines.

struct Syntax {
  // Counts are checked only after every word has been read; the zero defaults make a command that
  // takes no words at all.
  size_t minPositional = 0;
  size_t maxPositional = 0;
  // Options that take the next word as their value.
  std::vector<std::string> valueOptions = {};
  // Options that take no value, besides the flag switches.
  std::vector<std::string> switches = {};
  // Null when the command has no flag switches; PrintUsage also compares this pointer with the two
  // tables to pick the flag help.
  const std::vector<FlagSwitch>* flagSwitches = nullptr;
};

struct Arguments {
  std::vector<std::string> positional;
  // In command-line order; Parse refuses a repeated option, so each name appears at most once.
  std::vector<std::pair<std::string, std::string>> values;
  // A switch given twice is kept twice; callers ask only whether it is present.
  std::vector<std::string> switches;  // as given, flag switches included

  // The value of a value option, or nullopt when it was not given.
  std::optional<std::string> Value(const std::string& name) const {
    for (const auto& [option, value] : values)
      if (option == name) return value;
    return std::nullopt;
  }
  bool Has(const std::string& name) const {
    for (const std::string& given : switches)
      if (given == name) return true;
    return false;
  }
};

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& known : names)
    if (known == name) return true;
  return false;
}

Arguments Parse(const std::vector<std::string>& words, const Syntax& syntax) {
  // Both spellings of every flag switch join the plain switches, so Parse treats them alike.
  std::vector<std::string> switches = syntax.switches;
  if (syntax.flagSwitches != nullptr) {
    for (const FlagSwitch& flag : *syntax.flagSwitches) {
      switches.push_back(flag.set);
      switches.push_back(flag.clear);
    }
  }
  Arguments arguments;
  // After "--" every word is positional, even one starting with '-', which lets names such as "-x"
  // be given.
  bool optionsEnded = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // An empty word or a lone "-" is positional too, since an option needs at least two
    // characters.
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      arguments.positional.push_back(word);
    } else if (word == "--") {
      optionsEnded = true;
    } else if (Contains(syntax.valueOptions, word)) {
      // A value option as the last word has no value to take.
      if (i + 1 == words.size()) throw UsageError(word + " needs a value");
      if (arguments.Value(word)) throw UsageError(word + " given twice");
      // The ++i consumes the value word, so a value may itself start with '-', as in "--password
      // -x".
      arguments.values.emplace_back(word, words[++i]);
    } else if (Contains(switches, word)) {
      arguments.switches.push_back(word);
    } else {
      throw UsageError("unknown option " + word);
    }
  }
  // Unknown options are reported before a wrong count, since counting waits until every word is
  // read.
  if (arguments.positional.size() < syntax.minPositional) throw UsageError("missing argument");
  if (arguments.positional.size() > syntax.maxPositional) throw UsageError("too many arguments");
  return arguments;
}

uint32_t ParseNumber(const std::string& text, const std::string& option) {
  // errno is cleared so that an ERANGE seen afterwards comes from this call.
  errno = 0;
  char* end = nullptr;
  // Base 0 takes decimal, "0x" hex and, as strtoul does, a leading 0 as octal: "0x1F" is 31 and
  // "010" is 8.
  const unsigned long value = std::strtoul(text.c_str(), &end, 0);
  // strtoul would accept a leading '-' and wrap the value, and on empty text it stops at the
  // terminator with no error, so both are refused here; values above 32 bits, such as
  // "4294967296", are refused as well.
  if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || value > UINT32_MAX)
    throw UsageError(option + " takes a number (decimal or 0x hex), not '" + text + "'");
  return static_cast<uint32_t>(value);
}

// The flags after --flags N and the flag switches, starting from `flags`;
// nullopt when none of them was given.
std::optional<uint32_t> ApplyFlagOptions(const Arguments& arguments,
                                         const std::vector<FlagSwitch>& table, uint32_t flags) {
  // Tells a request that changes nothing apart from one whose result equals the starting flags.
  bool changed = false;
  if (std::optional<std::string> all = arguments.Value("--flags")) {
    // --flags replaces the starting value before any switch is applied, wherever it stands on the
    // line: "--admin --flags 0" leaves only the admin bit.
    flags = ParseNumber(*all, "--flags");
    changed = true;
  }
  for (const FlagSwitch& flag : table) {
    const bool set = arguments.Has(flag.set);
    const bool clear = arguments.Has(flag.clear);
    // Both spellings of one switch are refused rather than letting one of them win.
    if (set && clear)
      throw UsageError(std::string(flag.set) + " and " + flag.clear + " contradict each other");
    if (set) flags |= flag.bit;
    // With --flags 0x09 and --disabled, the enabled bit is cleared from 0x09 whatever bit it is.
    if (clear) flags &= ~flag.bit;
    changed = changed || set || clear;
  }
  // Callers use nullopt to keep the stored flags or, in UserSet, to find there is nothing to
  // change.
  return changed ? std::optional<uint32_t>(flags) : std::nullopt;
}

// Holder is a fixed char array; sizeof gives its whole capacity.
template <typename Holder>
void Fill(Holder& holder, const std::string& text, const std::string& what) {
  // The terminator needs one byte, so an N-byte array takes at most N-1 characters.
  if (text.size() >= sizeof holder) throw UsageError(what + " is too long");
  // Copies the terminator as well.
  std::memcpy(holder, text.c_str(), text.size() + 1);
}

// A share's path as the server records it, the way the library resolves it
// when sharing; a folder gone since keeps its absolute spelling, which the
// record may still match.
std::string SharePath(const std::string& given) {
  // Nullopt here means the current folder could not be found, which is the only cause the message
  // names.
  const std::optional<std::string> absolute = AbsoluteSharePath(given);
  if (!absolute) throw CommandFailed("cannot find the current folder");
  // Without a recorded spelling the absolute one is used as it stands.
  return RecordedSharePath(*absolute).value_or(*absolute);
}

// A resolved path longer than the afp_string holds is a usage error from Fill.
afp_string ShareText(const std::string& given) {
  afp_string text;
  Fill(text.text, SharePath(given), "the path");
  return text;
}

// The password of --password, or the first line of standard input with
// --password-stdin (which keeps it out of the process list).
std::optional<std::string> PasswordOption(const Arguments& arguments) {
  // Without --password-stdin this is --password's value, or nullopt when neither option was given.
  std::optional<std::string> password = arguments.Value("--password");
  if (!arguments.Has("--password-stdin")) return password;
  if (password) throw UsageError("--password and --password-stdin contradict each other");
  std::string line;
  // At end of input the line stays empty, giving an empty password rather than nullopt.
  std::getline(std::cin, line);
  // Drops the carriage return of a CRLF line end so it does not become part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// ---------------------------------------------------------------------------
// Shares.

int ShareAdd(const Arguments& arguments) {
  // Parse guarantees exactly one positional word for this command.
  const std::string& path = arguments.positional[0];
  afp_entry_ref ref;
  // The path goes to the library as typed; ShareAdd does not resolve it through SharePath.
  Fill(ref.path, path, "the path");
  const std::optional<uint32_t> flags = ApplyFlagOptions(arguments, kShareSwitches, 0);
  afp_path shared;
  // The plain call is used only when no flag option was given; "--flags 0" still goes through the
  // flagged call.
  const int32_t result =
      flags ? AFPAddShareWithFlags(ref, *flags, &shared) : AFPAddShare(ref, &shared);
  // -1 is read as an unusable path, and 'fail' as a share the server could not record.
  Check(result, "share add " + path,
        {{-1, "cannot use that path (it does not exist or cannot be reached)"},
         {AFP_RESULT_NOT_A_FOLDER, "not a folder"},
         {AFP_RESULT_VOLUME_ROOT, "the root folder of a file system cannot be shared"},
         {AFP_RESULT_START_FAILED,
          "a share with that volume name already exists (the share is recorded and tried again "
          "when corvane starts)"},
         {AFP_RESULT_FAIL, "the server could not record the share"}});
  // Prints the path the library filled in, which may differ in spelling from the one given.
  std::printf("shared %s\n", shared.path);
  return 0;
}

int ShareList(const Arguments&) {
  bool any = false;
  // The bound comes from the int16_t index; in practice the loop ends at the first 'fail'.
  for (int16_t index = 0; index < INT16_MAX; ++index) {
    afp_string path;
    const int32_t found = AFPGetVolumePathFromIndex(index, &path);
    // A 'fail' marks the end, so it is tested before Check; a 'fail' at index 0 means there are no
    // shares.
    if (found == AFP_RESULT_FAIL) break;  // past the last share
    Check(found, "share list");
    afp_string name;
    // Name and flags are fetched per row, the flags by the path read at the same index.
    Check(AFPGetVolumeNameFromIndex(index, &name), "share list");
    uint32_t flags = 0;
    Check(AFPGetVolumeFlagsFromPath(&path, &flags), std::string("share list: ") + path.text);
    // The header is printed only once there is a first row.
    if (!any) std::printf("%-5s  %-22s  %-27s  %s\n", "INDEX", "FLAGS", "VOLUME", "PATH");
    any = true;
    std::printf("%-5d  %-22s  %-27s  %s\n", index, DescribeFlags(flags, kShareFlagNames).c_str(),
                name.text, path.text);
  }
  if (!any) std::printf("no shares\n");
  return 0;
}

int ShareFlags(const Arguments& arguments) {
  // Resolved to the recorded spelling so the server finds the share it recorded.
  const afp_string path = ShareText(arguments.positional[0]);
  const std::string what = std::string("share flags ") + path.text;
  // For this command 'fail' means the path names no share.
  const Meaning notShared = {AFP_RESULT_FAIL, "that folder is not shared"};
  uint32_t flags = 0;
  Check(AFPGetVolumeFlagsFromPath(&path, &flags), what, {notShared});
  // Starts from the stored flags, so switches not given keep their bits.
  if (const std::optional<uint32_t> changed = ApplyFlagOptions(arguments, kShareSwitches, flags)) {
    Check(AFPSaveVolumeFlagsForPath(&path, *changed), what, {notShared});
    flags = *changed;
  }
  // Shows the flags saved just now, or the stored ones when no option was given.
  std::printf("%s  %s\n", DescribeFlags(flags, kShareFlagNames).c_str(), path.text);
  return 0;
}

int ShareRemove(const Arguments& arguments) {
  // The same resolution as ShareFlags, so a share given by a relative path is still found.
  const afp_string path = ShareText(arguments.positional[0]);
  Check(AFPRemoveShare(&path), std::string("share remove ") + path.text,
        {{AFP_RESULT_NOT_SHARED, "that folder is not shared"}});
  std::printf("no longer shared: %s\n", path.text);
  return 0;
}

// ---------------------------------------------------------------------------
// Accounts.

constexpr Meaning kNoSuchAccount = {AFP_RESULT_FAIL, "no such account"};

// The account's password and flags; stops when there is no such account.
std::pair<afp_string, uint32_t> ReadAccount(const std::string& name, const std::string& what) {
  // The stored password is returned so UserSet can send it back unchanged.
  afp_string password;
  uint32_t flags = 0;
  // 'fail' here reads as a missing account.
  Check(AFPGetUserFlags(name.c_str(), &password, &flags), what, {kNoSuchAccount});
  return {password, flags};
}

int UserAdd(const Arguments& arguments) {
  const std::string& name = arguments.positional[0];
  // An account created with no password option gets an empty password.
  const std::string password = PasswordOption(arguments).value_or("");
  // Without flag options the flags are 0, so the account starts disabled, as the usage text says.
  const uint32_t flags = ApplyFlagOptions(arguments, kAccountSwitches, 0).value_or(0);
  Check(AFPAddUserWithFlags(name.c_str(), password.c_str(), flags), "user add " + name,
        {{AFP_RESULT_FAIL, "an account with that name already exists, or the settings file "
                           "cannot be written"}});
  std::printf("added %s  %s\n", name.c_str(), DescribeFlags(flags, kAccountFlagNames).c_str());
  return 0;
}

int UserList(const Arguments&) {
  bool any = false;
  for (int16_t index = 0; index < INT16_MAX; ++index) {
    afp_string name;
    uint32_t flags = 0;
    // Only the name and the flags are asked for; no password holder is passed.
    const int32_t found = AFPGetIndUserFlags(index, &name, nullptr, &flags);
    // The same end-of-list convention as ShareList: a 'fail' at index 0 means no accounts.
    if (found == AFP_RESULT_FAIL) break;  // past the last account
    Check(found, "user list");
    if (!any) std::printf("%-32s  %s\n", "NAME", "FLAGS");
    any = true;
    std::printf("%-32s  %s\n", name.text, DescribeFlags(flags, kAccountFlagNames).c_str());
  }
  if (!any) std::printf("no accounts\n");
  return 0;
}

int UserShow(const Arguments& arguments) {
  const std::string& name = arguments.positional[0];
  // ReadAccount stops the command when the account is missing.
  const auto [password, flags] = ReadAccount(name, "user show " + name);
  std::printf("name:      %s\n", name.c_str());
  std::printf("flags:     %s\n", DescribeFlags(flags, kAccountFlagNames).c_str());
  // The password is printed only when asked for explicitly.
  if (arguments.Has("--show-password")) std::printf("password:  %s\n", password.text);
  return 0;
}

int UserSet(const Arguments& arguments) {
  const std::string& name = arguments.positional[0];
  const std::string what = "user set " + name;
  // Read first, so a missing account stops the command before --password-stdin reads standard
  // input.
  const auto [stored, flags] = ReadAccount(name, what);
  const std::optional<std::string> password = PasswordOption(arguments);
  const std::optional<uint32_t> changed = ApplyFlagOptions(arguments, kAccountSwitches, flags);
  // Neither a password nor a flag option is a usage error rather than a silent rewrite.
  if (!password && !changed) throw UsageError("nothing to change");
  const uint32_t newFlags = changed.value_or(flags);
  // The update always carries a password: for "user set bob --admin" the stored one is sent back
  // and only the admin bit changes.
  Check(AFPUpdateUserWithFlags(name.c_str(), password.value_or(stored.text).c_str(), newFlags),
        what, {kNoSuchAccount});
  std::printf("updated %s  %s\n", name.c_str(), DescribeFlags(newFlags, kAccountFlagNames).c_str());
  return 0;
}

int UserRemove(const Arguments& arguments) {
  const std::string& name = arguments.positional[0];
  const std::string what = "user remove " + name;
  ReadAccount(name, what);  // the server answers success for any name
  // Runs only after ReadAccount found the account, so a missing name is reported as such.
  Check(AFPDeleteUser(name.c_str()), what);
  std::printf("removed %s\n", name.c_str());
  return 0;
}

// ---------------------------------------------------------------------------
// Guest access, messages, statistics.

int GuestSet(bool allowed) {
  // 'fail' is read as the "Guest" account refusing the change.
  Check(AFPSetGuestsAllowed(allowed), allowed ? "guest on" : "guest off",
        {{AFP_RESULT_FAIL, "the account \"Guest\" cannot be changed"}});
  std::printf("guest access: %s\n", allowed ? "on" : "off");
  return 0;
}

int GuestStatus(const Arguments&) {
  // A true answer is trusted as it stands.
  const bool allowed = AFPGetGuestsAllowed();
  // "Off" is also what the library says when it could not ask.
  if (!allowed) {
    afp_server_stats probe;
    // When the statistics request works, "off" is taken as the real state; otherwise Check reports
    // why the server could not be asked.
    Check(AFPGetServerStatistics(&probe), "guest status");
  }
  std::printf("guest access: %s\n", allowed ? "on" : "off");
  return 0;
}

void CheckMessageLength(const std::string& text, const std::string& what) {
  // With a limit of 200, a 199-byte text passes and a 200-byte one is refused with "at most 199".
  if (text.size() >= kMessageLimit)
    throw CommandFailed(what + ": the text is " + std::to_string(text.size()) +
                        " bytes long; the server takes at most " +
                        std::to_string(kMessageLimit - 1));
}

int MessageLogon(const Arguments& arguments) {
  // Without TEXT the command shows the saved message instead of setting one.
  if (arguments.positional.empty()) {
    // Zero-filled, and passing one byte less than its size keeps the last byte as the terminator.
    char text[kMessageLimit + 57] = {};  // the server reads at most 256 bytes of the file
    // A nonzero result is shown as "no logon message saved" rather than as an error.
    if (AFPGetLogonMessage(text, sizeof text - 1) != 0) {
      std::printf("no logon message saved\n");
    } else {
      std::printf("%s\n", text);
    }
    return 0;
  }
  // An empty TEXT passes the length check and, as the usage text says, clears the message.
  const std::string& text = arguments.positional[0];
  CheckMessageLength(text, "message logon");
  // The length is passed alongside the text.
  Check(AFPSaveLogonMessage(text.c_str(), static_cast<int32_t>(text.size())), "message logon",
        {{AFP_RESULT_FAIL, "the server refused the text (the file keeps it)"}});
  std::printf("logon message saved\n");
  return 0;
}

int MessageServer(const Arguments& arguments) {
  // Parse guarantees the one TEXT argument.
  const std::string& text = arguments.positional[0];
  CheckMessageLength(text, "message server");
  Check(AFPSendServerMessage(text.c_str()), "message server",
        {{AFP_RESULT_FAIL, "the server refused the text"}});
  std::printf("server message sent to every connected client\n");
  return 0;
}

int Stats(const Arguments&) {
  afp_server_stats stats;
  Check(AFPGetServerStatistics(&stats), "stats");
  // The casts make each value match its printf format whatever the struct's field types are.
  std::printf("bytes sent:        %lld\n", static_cast<long long>(stats.bytes_sent));
  std::printf("bytes received:    %lld\n", static_cast<long long>(stats.bytes_received));
  std::printf("bytes per second:  %u\n", stats.bytes_per_second);
  std::printf("DSI packets:       %u\n", stats.dsi_packets);
  std::printf("open sessions:     %d\n", stats.open_sessions);
  return 0;
}
// ---------------------------------------------------------------------------
// Login methods.

int LoginMethodList(const Arguments&) {
  // No upper bound: the loop ends at the first 'fail' after index 0.
  for (int16_t index = 0;; ++index) {
    afp_string name;
    bool enabled = false;
    const int32_t result = AFPGetLoginMethod(index, &name, &enabled);
    // A 'fail' at index 0 goes to Check, so an empty list of methods is reported as an error, not
    // printed as nothing.
    if (result == AFP_RESULT_FAIL && index > 0) break;
    Check(result, "uam list");
    std::printf("%-3s  %s\n", enabled ? "on" : "off", name.text);
  }
  return 0;
}

int LoginMethodSet(const Arguments& arguments, bool enabled) {
  const std::string& name = arguments.positional[0];
  // 'fail' is read as an unknown method name.
  Check(AFPSetLoginMethodEnabled(name.c_str(), enabled), std::string("uam ") + (enabled ? "on " : "off ") + name,
        {{AFP_RESULT_FAIL, "no such login method (see 'uam list')"}});
  std::printf("%s: %s\n", name.c_str(), enabled ? "on" : "off");
  return 0;
}

// ---------------------------------------------------------------------------
// Server settings.

// The settings corvane-admin shows and changes, with their ranges.
struct ServerSetting {
  // The key used both for AFPGetServerSetting and AFPSetServerSetting, and the label in the
  // output.
  const char* name;
  // low and high bound what ServerSet accepts, both ends included.
  uint32_t low;
  uint32_t high;
  // Printed straight after the number, hence the leading space in " bytes".
  const char* unit;
};
// The range comes from the transport settings the server uses.
constexpr ServerSetting kQuantumSetting{kSettingQuantum, kMinRequestQuantum, kMaxRequestQuantum, " bytes"};
// A limit of 0 is refused, so at least one session is always allowed.
constexpr ServerSetting kMaxConnectionsSetting{kSettingMaxConnections, 1, kMaxConnectionCap, ""};

int ServerShow(const Arguments&) {
  // Shows the quantum first, then the connection limit.
  for (const ServerSetting& setting : {kQuantumSetting, kMaxConnectionsSetting}) {
    int32_t value = 0;
    Check(AFPGetServerSetting(setting.name, &value), std::string("server ") + setting.name);
    std::printf("%-16s %d%s\n", setting.name, value, setting.unit);
  }
  return 0;
}

int ServerSet(const ServerSetting& setting, const Arguments& arguments) {
  const std::string what = std::string("server ") + setting.name;
  // ParseNumber already refuses negatives and anything beyond 32 bits.
  const uint32_t value = ParseNumber(arguments.positional[0], what);
  // Out-of-range values stop here with a usage error before the server is asked.
  if (value < setting.low || value > setting.high)
    throw UsageError(what + " takes " + std::to_string(setting.low) + " to " + std::to_string(setting.high));
  // 'fail' is read as a refused value or one the server could not store.
  Check(AFPSetServerSetting(setting.name, static_cast<int32_t>(value)), what,
        {{AFP_RESULT_FAIL, "the server refused the value or could not keep it"}});
  std::printf("%s: %u%s (kept in the settings folder)\n", setting.name, value, setting.unit);
  return 0;
}

// ---------------------------------------------------------------------------
// The command table; the usage text is made from it.

struct Command {
  const char* group;
  // The stats entry has no name, so "stats" alone runs it.
  const char* name;  // null: the group alone is the command
  const char* arguments;
  const char* summary;
  Syntax syntax;
  // Receives the words after the group and name, already parsed against syntax.
  int (*run)(const Arguments&);
};

// Shared option lists, used by several entries of the command table.
const std::vector<std::string> kFlagValue = {"--flags"};
const std::vector<std::string> kAccountValues = {"--password", "--flags"};

const std::vector<Command>& Commands() {
  // Built on the first call, after the switch tables it points at exist; its order is the order of
  // the usage text and of FindScope's search.
  static const std::vector<Command> commands = {
      {"share", "add", "PATH [--read-only] [--flags N]",
       "share a folder; its name becomes the volume name",
       {.minPositional = 1, .maxPositional = 1, .valueOptions = kFlagValue,
        .flagSwitches = &kShareSwitches},
       ShareAdd},
      {"share", "list", "", "list the running shares: index, flags, volume name, path", {},
       ShareList},
      {"share", "flags", "PATH [--read-only | --writable | --flags N]",
       "show a share's flags, or change them",
       {.minPositional = 1, .maxPositional = 1, .valueOptions = kFlagValue,
        .flagSwitches = &kShareSwitches},
       ShareFlags},
      {"share", "remove", "PATH", "stop sharing a folder and forget the share",
       {.minPositional = 1, .maxPositional = 1}, ShareRemove},
      {"user", "add", "NAME [--password P | --password-stdin] [ACCOUNT FLAGS]",
       "create an account (no flags given: disabled)",
       {.minPositional = 1, .maxPositional = 1, .valueOptions = kAccountValues,
        .switches = {"--password-stdin"}, .flagSwitches = &kAccountSwitches},
       UserAdd},
      {"user", "list", "", "list the accounts and their flags", {}, UserList},
      {"user", "show", "NAME [--show-password]", "show an account's flags (and password)",
       {.minPositional = 1, .maxPositional = 1, .switches = {"--show-password"}}, UserShow},
      {"user", "set", "NAME [--password P | --password-stdin] [ACCOUNT FLAGS]",
       "change an account's password or flags; flags not named stay",
       {.minPositional = 1, .maxPositional = 1, .valueOptions = kAccountValues,
        .switches = {"--password-stdin"}, .flagSwitches = &kAccountSwitches},
       UserSet},
      {"user", "remove", "NAME", "delete an account", {.minPositional = 1, .maxPositional = 1},
       UserRemove},
      {"guest", "on", "", "accept guest logins (enables the account \"Guest\")", {},
       [](const Arguments&) { return GuestSet(true); }},
      {"guest", "off", "", "refuse guest logins", {},
       [](const Arguments&) { return GuestSet(false); }},
      {"guest", "status", "", "say whether guest logins are accepted", {}, GuestStatus},
      {"uam", "list", "", "list the login methods in the order clients see them, on or off", {},
       LoginMethodList},
      {"uam", "on", "NAME", "offer a login method again (quote names with spaces)",
       {.minPositional = 1, .maxPositional = 1}, [](const Arguments& a) { return LoginMethodSet(a, true); }},
      {"uam", "off", "NAME", "stop offering a login method; logins with it are refused",
       {.minPositional = 1, .maxPositional = 1}, [](const Arguments& a) { return LoginMethodSet(a, false); }},
      {"message", "logon", "[TEXT]",
       "set the logon message shown at connection (at most 199 bytes;\n"
       "      \"\" clears it); without TEXT, show the saved one",
       {.minPositional = 0, .maxPositional = 1}, MessageLogon},
      {"message", "server", "TEXT", "send a message to every connected client (at most 199 bytes)",
       {.minPositional = 1, .maxPositional = 1}, MessageServer},
      {"stats", nullptr, "", "bytes sent and received, throughput, DSI packets, open sessions",
       {}, Stats},
      {"server", "show", "", "show the request quantum and the connection limit", {}, ServerShow},
      {"server", "quantum", "BYTES",
       "set the request quantum, 4096 to 1048576 (default 1048576);\n"
       "      connections made afterwards use it",
       {.minPositional = 1, .maxPositional = 1},
       [](const Arguments& arguments) { return ServerSet(kQuantumSetting, arguments); }},
      {"server", "max-connections", "N",
       "set how many client sessions may be open at once (default 1000)",
       {.minPositional = 1, .maxPositional = 1},
       [](const Arguments& arguments) { return ServerSet(kMaxConnectionsSetting, arguments); }},
  };
  // Returned by reference; FindScope keeps pointers into this static table.
  return commands;
}

std::string Synopsis(const Command& command) {
  // "share add" plus its arguments gives "share add PATH [--read-only] [--flags N]"; "stats" stays
  // alone.
  std::string line = command.group;
  if (command.name != nullptr) line += std::string(" ") + command.name;
  if (command.arguments[0] != '\0') line += std::string(" ") + command.arguments;
  return line;
}

// Printed only with the full usage, not with the usage of one group.
constexpr const char* kIntroduction =
    "Administers the running corvane AFP server: shares, accounts, guest access,\n"
    "login methods, the logon and server messages, statistics, the request\n"
    "quantum and the connection limit. The server is reached through the\n"
    "settings folder: $CORVANE_SETTINGS_DIR if set, else $XDG_CONFIG_HOME, else\n"
    "$HOME/.config. Give corvane-admin the same setting as corvane.\n";

// Printed only when a listed command has the account switches.
constexpr const char* kAccountFlagHelp =
    "Account flags:\n"
    "  --enabled | --disabled                      logins with the account are accepted\n"
    "  --admin | --no-admin                        administrator (every access right)\n"
    "  --may-change-password | --no-change-password\n"
    "                                              the user may change the password\n"
    "  --expired | --not-expired                   the password must be changed at the next login\n"
    "  --flags N                                   all flags as a number (decimal or 0x hex),\n"
    "                                              before the options above\n";
constexpr const char* kShareFlagHelp =
    "Share flags: --read-only | --writable, or --flags N (0x2 is read-only).\n";

// Matches kExitFailure and kExitUsage.
constexpr const char* kExitHelp =
    "Exit status: 0 done, 1 the server refused or could not be reached, 2 usage error.\n";

// Usage of every command whose group (and name) match; null matches all.
void PrintUsage(std::FILE* out, const char* group, const char* name) {
  // With both filters null every command is listed.
  std::fprintf(out, "Usage: %s COMMAND [ARGUMENTS]\n\n", kProgram);
  if (group == nullptr) std::fprintf(out, "%s\n", kIntroduction);
  std::fprintf(out, "Commands:\n");
  bool accountFlags = false;
  bool shareFlags = false;
  for (const Command& command : Commands()) {
    if (group != nullptr && std::strcmp(group, command.group) != 0) continue;
    // Asking for one name skips the commands that have none.
    if (name != nullptr && (command.name == nullptr || std::strcmp(name, command.name) != 0))
      continue;
    std::fprintf(out, "  %s\n      %s\n", Synopsis(command).c_str(), command.summary);
    // Compared by address, so the flag help appears only for commands pointing at these exact
    // tables.
    accountFlags = accountFlags || command.syntax.flagSwitches == &kAccountSwitches;
    shareFlags = shareFlags || command.syntax.flagSwitches == &kShareSwitches;
  }
  std::fprintf(out, "  --help\n      this help; COMMAND --help shows the help of that command\n");
  // One blank line before whichever flag help follows.
  if (accountFlags || shareFlags) std::fputs("\n", out);
  if (accountFlags) std::fputs(kAccountFlagHelp, out);
  if (shareFlags) std::fputs(kShareFlagHelp, out);
  std::fprintf(out, "\n%s", kExitHelp);
}

// Both spellings ask for help at any level.
bool IsHelp(const std::string& word) { return word == "--help" || word == "-h"; }

// The group and the command the words name, as far as they name them.
struct Scope {
  // Set when the first word names a group, even if the second names no command in it.
  const char* group = nullptr;
  const Command* command = nullptr;
};

// The first entry whose group matches sets the group; the search goes on until one's name matches
// the second word or an entry has no name.
Scope FindScope(const std::vector<std::string>& words) {
  Scope scope;
  for (const Command& command : Commands()) {
    if (words.empty() || words[0] != command.group) continue;
    scope.group = command.group;
    // "user frob" leaves command null with group "user"; "stats" matches at once since that entry
    // has no name.
    if (command.name == nullptr || (words.size() >= 2 && words[1] == command.name)) {
      scope.command = &command;
      break;
    }
  }
  return scope;
}

// A command prints only its own usage, a group the whole group, and nothing found the full usage.
void PrintUsage(std::FILE* out, const Scope& scope) {
  PrintUsage(out, scope.group, scope.command != nullptr ? scope.command->name : nullptr);
}

int Run(const std::vector<std::string>& words) {
  if (words.empty()) throw UsageError("no command given");
  const Scope scope = FindScope(words);
  if (scope.command == nullptr) {
    // "--help" names no group, so it prints everything; "user --help" prints the user group; "user
    // list --help" is handled further down.
    if (IsHelp(words[0]) || (scope.group != nullptr && words.size() == 2 && IsHelp(words[1]))) {
      PrintUsage(stdout, scope);
      return 0;
    }
    // A first word naming no group is refused as a whole.
    if (scope.group == nullptr) throw UsageError("unknown command '" + words[0] + "'");
    throw UsageError(words.size() < 2 ? "'" + words[0] + "' needs a subcommand"
                                      : "unknown command '" + words[0] + " " + words[1] + "'");
  }
  const Command& command = *scope.command;
  // Skips the group word, and the name word when the command has one.
  const std::vector<std::string> rest(words.begin() + (command.name != nullptr ? 2 : 1),
                                      words.end());
  for (const std::string& word : rest) {
    // After "--" a "--help" is an argument, such as a name or a message text, not a request for
    // help.
    if (word == "--") break;
    // Help anywhere before "--" wins over every other argument, even ones Parse would refuse.
    if (IsHelp(word)) {
      PrintUsage(stdout, scope);
      return 0;
    }
  }
  // Parse may throw UsageError; the command may throw CommandFailed.
  return command.run(Parse(rest, command.syntax));
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0] is dropped so words start at the group.
  const std::vector<std::string> words(argv + 1, argv + argc);
  try {
    return Run(words);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
    // The scope is found again from the words, so the usage shown after the error is that of the
    // group or command they named.
    const Scope scope = FindScope(words);
    if (scope.group != nullptr) {
      std::fputs("\n", stderr);
      PrintUsage(stderr, scope);
    } else {
      // Words that name no group get a pointer to the full help instead of all of it.
      std::fprintf(stderr, "Run '%s --help' for the usage.\n", kProgram);
    }
    return kExitUsage;
  } catch (const CommandFailed& error) {
    // Only the message is printed; a refusal by the server is no usage error, so no usage text
    // follows.
    std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
    return kExitFailure;
  }
}
