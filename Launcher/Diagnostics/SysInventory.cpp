/*
 * Answers simple WMI-style "select ... from ..." queries from Linux system files and returns the
 * instances as a JSON array. querySysInventory parses the text, picks a collector by class name,
 * and the collector reads its files and hands the properties to an InstanceBuilder, which drops
 * those not selected or filtered out. Values that cannot be read are left out of the instance,
 * while a missing folder or release file fails the whole query with a WMI status. The os-release
 * and kernel version helpers at the end serve the operating system class and can be called on
 * their own.
 */
#include "Launcher/Diagnostics/SysInventory.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "Util/Text.h"

namespace Launcher {

namespace {

namespace fs = std::filesystem;

// Gives an empty string when the text holds nothing but blanks.
std::string trim(std::string_view text, const char* blanks = " \t\r\n") {
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

// Reads up to the end of the file without asking for its size, which for kernel attribute files is
// not the length of the content. Nothing is returned when opening or reading fails; an empty file
// gives an empty string.
std::optional<std::string> readText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return text;
}

// Keeps an absent field apart from a blank one: a missing file gives nothing, and the property is
// left out, while a file holding just a line feed gives "", and the property appears as an empty
// string.
std::optional<std::string> readField(const std::string& folder, const char* name) {
  std::optional<std::string> text = readText(folder + "/" + name);
  if (!text) return std::nullopt;
  return trim(*text);
}

int32_t statusOf(const std::error_code& error) {
  // Comparing with std::errc goes by the portable meaning of the error, so the system's own error
  // numbers need not be listed.
  if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) return kWmiFileNotFound;
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) return kWmiAccessDenied;
  return kWmiFail;
}

// The names in a folder, or the status of the failure to list it.
int32_t listFolder(const std::string& folder, std::vector<std::string>& names) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  // The error is tested before the iterator, so a failure halfway ends the loop and is reported,
  // with the names read so far left in the list. The order of the names is unspecified; a caller
  // that needs one has to sort.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) names.push_back(it->path().filename().string());
  return error ? statusOf(error) : 0;
}

// Lists the folder just for the status. The collectors call it first because a field that cannot
// be read merely drops its property, and a missing folder would otherwise yield an instance of
// fixed texts.
int32_t folderStatus(const std::string& folder) {
  std::vector<std::string> names;
  return listFolder(folder, names);
}

struct Query {
  // In lower case, as parseQuery stores it, so it can be compared directly with lower-case
  // literals.
  std::string className;
  // Nothing for "*".
  std::optional<std::vector<std::string>> properties;
};

// " SELECT Name, Version FROM Win32_BIOS" gives the class "win32_bios" and the properties "Name"
// and "Version". Anything after the class name, such as a where clause, makes the query invalid.
// Property names are checked for their form here but not against the class; an unknown one simply
// selects nothing.
std::optional<Query> parseQuery(std::string_view text) {
  static const std::regex pattern(R"(^\s*select\s+(.+?)\s+from\s+(\w+)\s*$)", std::regex::icase);
  static const std::regex propertyName(R"(\w+)");
  std::cmatch match;
  if (!std::regex_match(text.data(), text.data() + text.size(), match, pattern)) return std::nullopt;
  Query query{_Util::toLowerAscii(match[2].str()), std::nullopt};
  const std::string list = trim(match[1].str());
  if (list == "*") return query;
  query.properties.emplace();
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    // For the last name comma is npos, which as a length means the rest of the list. An empty
    // item, as in "Name,,Version", fails the name check below, and so does "*" mixed with names.
    std::string name = trim(std::string_view(list).substr(start, comma == std::string::npos ? comma : comma - start));
    if (!std::regex_match(name, propertyName)) return std::nullopt;
    query.properties->push_back(std::move(name));
    if (comma == std::string::npos) return query;
    start = comma + 1;
  }
}

// Builds one instance object, keeping the selected, unfiltered properties.
class InstanceBuilder {
 public:
  // Keeps references to the query and the filter, so both must outlive the builder. Using the
  // document's allocator lets the finished object be moved into that document without copying its
  // strings.
  InstanceBuilder(rapidjson::Document& document, const Query& query, const WmiPropertyFilter& filter)
      : allocator_(document.GetAllocator()), query_(query), filter_(filter) {}

  // No value means no property, but an empty string is still added; callers that want an empty
  // text left out must check it themselves.
  void text(const char* name, const std::optional<std::string>& value) {
    if (!value) return;
    const std::string trimmed = trim(*value, " \t");
    // Copies the characters into the document, since the trimmed string ends with this call.
    put(name, rapidjson::Value(trimmed.data(), static_cast<rapidjson::SizeType>(trimmed.size()), allocator_));
  }
  void flag(const char* name, bool value) { put(name, rapidjson::Value(value)); }
  void number(const char* name, std::optional<uint32_t> value) {
    if (value) put(name, rapidjson::Value(*value));
  }
  // An empty list leaves the property out rather than adding an empty array.
  void texts(const char* name, const std::vector<std::string>& values) {
    if (values.empty()) return;
    rapidjson::Value array(rapidjson::kArrayType);
    for (const std::string& value : values) array.PushBack(rapidjson::Value(value.c_str(), allocator_), allocator_);
    put(name, std::move(array));
  }

  // Good for one call per builder: the move leaves object_ null, and a null value takes no further
  // members.
  rapidjson::Value take() { return std::move(object_); }

 private:
  // A property must pass both gates: the query's list, when there is one, compared ignoring case,
  // and then the filter, where true means drop. The JSON name keeps the spelling given by the
  // collector, so "select name" still yields "Name".
  void put(const char* name, rapidjson::Value value) {
    if (query_.properties && std::none_of(query_.properties->begin(), query_.properties->end(),
                                          [&](const std::string& p) { return _Util::equalsIgnoreCase(p, name); }))
      return;
    if (filter_ && filter_(name)) return;
    object_.AddMember(rapidjson::Value(name, allocator_), std::move(value), allocator_);
  }

  rapidjson::Document::AllocatorType& allocator_;
  const Query& query_;
  const WmiPropertyFilter& filter_;
  rapidjson::Value object_{rapidjson::kObjectType};
};

// "MM/DD/YYYY" as a WMI date and time.
std::optional<std::string> wmiDate(const std::optional<std::string>& date) {
  static const std::regex pattern(R"((\d{2})/(\d{2})/(\d{4}))");
  std::smatch match;
  if (!date || !std::regex_match(*date, match, pattern)) return std::nullopt;
  // The groups are month, day and year: "09/21/2018" becomes "20180921000000.000000+000". A date
  // in another form gives nothing, and the property is left out.
  return match[3].str() + match[1].str() + match[2].str() + "000000.000000+000";
}

std::optional<uint32_t> parseNumber(std::string_view text) {
  // Nine digits at most, so the largest value, 999999999, fits 32 bits and stoul cannot throw.
  // Signs, blanks and longer numbers give nothing.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  return static_cast<uint32_t>(std::stoul(std::string(text)));
}

int32_t baseBoard(const InventorySources& sources, rapidjson::Document& result, InstanceBuilder& board) {
  if (int32_t status = folderStatus(sources.dmiFolder); status != 0) return status;
  const std::string& dmi = sources.dmiFolder;
  board.text("Caption", "Base Board");
  board.text("CreationClassName", "Win32_BaseBoard");
  board.text("Description", "Base Board");
  board.flag("HostingBoard", true);
  board.text("Manufacturer", readField(dmi, "board_vendor"));
  board.text("Name", "Base Board");
  board.flag("PoweredOn", true);
  board.text("Product", readField(dmi, "board_name"));
  // The kernel normally lets just root read the serial number files, so for an ordinary user this
  // property is missing and the query still succeeds.
  board.text("SerialNumber", readField(dmi, "board_serial"));
  board.text("Status", "OK");
  board.text("Tag", "Base Board");
  board.text("Version", readField(dmi, "board_version"));
  result.PushBack(board.take(), result.GetAllocator());
  return 0;
}

int32_t bios(const InventorySources& sources, rapidjson::Document& result, InstanceBuilder& bios) {
  if (int32_t status = folderStatus(sources.dmiFolder); status != 0) return status;
  const std::string& dmi = sources.dmiFolder;
  const std::optional<std::string> version = readField(dmi, "bios_version");
  std::optional<uint32_t> major, minor;
  if (const auto release = readField(dmi, "bios_release")) {
    const size_t dot = release->find('.');
    // "5.12" gives major 5 and minor 12. Without a dot, substr takes the whole text as the major
    // number and the minor one stays unset.
    major = parseNumber(std::string_view(*release).substr(0, dot));
    if (dot != std::string::npos) minor = parseNumber(std::string_view(*release).substr(dot + 1));
  }
  bios.texts("BIOSVersion", version ? std::vector<std::string>{*version} : std::vector<std::string>{});
  bios.text("Caption", version);
  bios.text("Description", version);
  bios.text("Manufacturer", readField(dmi, "bios_vendor"));
  bios.text("Name", version);
  bios.flag("PrimaryBIOS", true);
  bios.text("ReleaseDate", wmiDate(readField(dmi, "bios_date")));
  bios.text("SerialNumber", readField(dmi, "product_serial"));
  bios.text("SMBIOSBIOSVersion", version);
  bios.flag("SMBIOSPresent", true);
  bios.text("Status", "OK");
  bios.number("SystemBiosMajorVersion", major);
  bios.number("SystemBiosMinorVersion", minor);
  result.PushBack(bios.take(), result.GetAllocator());
  return 0;
}

// KEY=value lines such as a device's uevent file.
std::map<std::string, std::string> keyValues(const std::optional<std::string>& text) {
  std::map<std::string, std::string> pairs;
  if (!text) return pairs;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    const std::string line = text->substr(start, end - start);
    // Splits at the first '=', so "A=b=c" gives the key "A" and the value "b=c". Lines without one
    // are skipped, and a repeated key keeps its last value. Blanks are left in place for the
    // caller to trim.
    if (const size_t eq = line.find('='); eq != std::string::npos) pairs[line.substr(0, eq)] = line.substr(eq + 1);
    start = end + 1;
  }
  return pairs;
}

// Expects the four hex digits in upper case, as the table is keyed; an unlisted vendor leaves the
// property out.
std::optional<std::string> vendorName(const std::string& pciVendor) {
  static const std::map<std::string, std::string> kVendors{
      {"8086", "Intel Corporation"}, {"10DE", "NVIDIA"},        {"1002", "Advanced Micro Devices, Inc."},
      {"15AD", "VMware, Inc."},      {"1AF4", "Red Hat, Inc."}, {"1234", "QEMU"},
  };
  const auto found = kVendors.find(pciVendor);
  if (found == kVendors.end()) return std::nullopt;
  return found->second;
}

// "PCI\VEN_8086&DEV_3E92&SUBSYS_86941043&REV_02", from "8086:3E92", "1043:8694" and "0x02".
std::optional<std::string> pnpDeviceId(const std::string& pciId, const std::string& subsystem,
                                       const std::optional<std::string>& revision) {
  static const std::regex pair(R"(([0-9A-Fa-f]{4}):([0-9A-Fa-f]{4}))");
  std::smatch id, sub;
  // The vendor and device pair is required, while a malformed subsystem or revision merely drops
  // its own part of the text.
  if (!std::regex_match(pciId, id, pair)) return std::nullopt;
  std::string text = "PCI\\VEN_" + id[1].str() + "&DEV_" + id[2].str();
  // The two halves swap places: the subsystem "1043:8694" is vendor then device, but the
  // identifier wants "86941043".
  if (std::regex_match(subsystem, sub, pair)) text += "&SUBSYS_" + sub[2].str() + sub[1].str();
  if (revision && revision->size() == 4 && revision->compare(0, 2, "0x") == 0) text += "&REV_" + revision->substr(2);
  return _Util::toUpperAscii(text);
}

// The first mode of the card's first connected output, "1920x1080" form.
std::optional<std::pair<uint32_t, uint32_t>> currentResolution(const std::string& drm, const std::string& card,
                                                               const std::vector<std::string>& names) {
  // The trailing part accepts suffixed modes such as "1920x1080i".
  static const std::regex mode(R"((\d+)x(\d+)\D*)");
  for (const std::string& name : names) {
    // The dash belongs to the comparison, so "card1" does not pick up the outputs of "card10".
    if (name.compare(0, card.size() + 1, card + "-") != 0) continue;
    // An unreadable status also differs from "connected", so such an output is skipped.
    if (readField(drm + "/" + name, "status") != "connected") continue;
    const std::optional<std::string> modes = readText(drm + "/" + name + "/modes");
    std::smatch match;
    // A connected output may list no modes; the empty text then fails the match and the next
    // output is tried.
    const std::string first = modes ? trim(modes->substr(0, modes->find('\n'))) : std::string();
    if (std::regex_match(first, match, mode)) {
      const auto width = parseNumber(match[1].str()), height = parseNumber(match[2].str());
      if (width && height) return std::make_pair(*width, *height);
    }
  }
  return std::nullopt;
}

int32_t videoControllers(const InventorySources& sources, rapidjson::Document& result, const Query& query,
                         const WmiPropertyFilter& filter) {
  std::vector<std::string> names;
  if (int32_t status = listFolder(sources.drmFolder, names); status != 0) return status;
  // Matches the whole name, which keeps out outputs such as "card0-HDMI-A-1" and render nodes such
  // as "renderD128".
  static const std::regex cardName(R"(card(\d+))");
  std::vector<std::pair<uint32_t, std::string>> cards;
  for (const std::string& name : names) {
    std::smatch match;
    if (!std::regex_match(name, match, cardName)) continue;
    if (const auto number = parseNumber(match[1].str())) cards.emplace_back(*number, name);
  }
  // Sorting by number first puts card2 before card10, which sorting by name would not.
  std::sort(cards.begin(), cards.end());
  // Directory order is arbitrary; sorted names make currentResolution choose the same output on
  // each run while the outputs stay the same.
  std::sort(names.begin(), names.end());

  uint32_t index = 0;
  for (const auto& [number, card] : cards) {
    const std::string device = sources.drmFolder + "/" + card + "/device";
    // Not const because operator[] is used below: it inserts an empty string for a missing key, so
    // an absent entry reads as "".
    auto uevent = keyValues(readText(device + "/uevent"));
    const std::string driver = uevent["DRIVER"];
    // Without a bound driver the card's own name, such as "card0", stands in.
    const std::string name = driver.empty() ? card : driver;
    const std::string pciId = uevent["PCI_ID"];
    const auto resolution = currentResolution(sources.drmFolder, card, names);

    // A new builder for each card, as take() empties the one it is called on.
    InstanceBuilder controller(result, query, filter);
    // "8086:3e92" gives "8086". An empty id gives an empty vendor, which the table does not hold.
    controller.text("AdapterCompatibility", vendorName(_Util::toUpperAscii(pciId.substr(0, 4))));
    controller.text("Caption", name);
    controller.text("CreationClassName", "Win32_VideoController");
    if (resolution) {
      controller.number("CurrentHorizontalResolution", resolution->first);
      controller.number("CurrentVerticalResolution", resolution->second);
    }
    controller.text("Description", name);
    // Counts the instances from 1 and does not follow the card numbers: with card0 and card2
    // present, card2 becomes "VideoController2".
    controller.text("DeviceID", "VideoController" + std::to_string(++index));
    if (!driver.empty()) controller.text("InstalledDisplayDrivers", driver);
    controller.text("Name", name);
    controller.text("PNPDeviceID", pnpDeviceId(pciId, uevent["PCI_SUBSYS_ID"], readField(device, "revision")));
    controller.text("Status", "OK");
    controller.text("SystemCreationClassName", "Win32_ComputerSystem");
    if (!sources.hostName.empty()) controller.text("SystemName", sources.hostName);
    result.PushBack(controller.take(), result.GetAllocator());
  }
  return 0;
}

// "en_US.UTF-8" gives "en-US"; the C and POSIX locales name no language.
std::string languageTag(const std::string& locale) {
  // Cuts off the character set and the modifier, so "de_DE@euro" gives "de-DE". "C.UTF-8" is cut
  // to "C" before the comparison and thus names no language either.
  std::string tag = locale.substr(0, locale.find_first_of(".@"));
  if (tag.empty() || tag == "C" || tag == "POSIX") return {};
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

int32_t operatingSystem(const InventorySources& sources, rapidjson::Document& result, InstanceBuilder& os) {
  const std::optional<OsRelease> release = readOsRelease(sources.osReleaseFiles);
  // The release file is the one source this class requires; the other inputs only leave out or
  // default their own properties.
  if (!release) return kWmiFileNotFound;
  const std::string language = languageTag(sources.locale);
  if (!sources.kernelRelease.empty()) os.text("BuildNumber", sources.kernelRelease);
  os.text("Caption", osReleaseName(*release));
  // The launcher's ANSI code page on POSIX is UTF-8.
  os.text("CodeSet", "65001");
  if (!sources.hostName.empty()) os.text("CSName", sources.hostName);
  os.texts("MUILanguages", language.empty() ? std::vector<std::string>{} : std::vector<std::string>{language});
  // Present even without a kernel release, in which case it reads "0.0.0".
  os.text("Version", kernelVersionText(sources.kernelRelease));
  result.PushBack(os.take(), result.GetAllocator());
  return 0;
}

}  // namespace

int32_t querySysInventory(const InventorySources& sources, const WmiPropertyFilter& filter, std::string_view query,
                          rapidjson::Document& result) {
  const std::optional<Query> parsed = parseQuery(query);
  if (!parsed) return kWmiInvalidQuery;
  // Comes after the parse, so an invalid query leaves result as it was. A failure further on, an
  // unknown class included, leaves an empty array beside the error status.
  result.SetArray();
  InstanceBuilder instance(result, *parsed, filter);
  if (parsed->className == "win32_baseboard") return baseBoard(sources, result, instance);
  if (parsed->className == "win32_bios") return bios(sources, result, instance);
  // Takes the query and the filter in place of the builder, as it may add several instances, or
  // none when there is no card.
  if (parsed->className == "win32_videocontroller") return videoControllers(sources, result, *parsed, filter);
  if (parsed->className == "win32_operatingsystem") return operatingSystem(sources, result, instance);
  return kWmiInvalidClass;
}

OsRelease parseOsRelease(std::string_view text) {
  OsRelease pairs;
  for (const auto& [key, raw] : keyValues(std::string(text))) {
    const std::string name = trim(key);
    const std::string value = trim(raw);
    // Drops comment lines that contain an '=', such as "#ID=x"; those without one never got past
    // keyValues.
    if (name.empty() || name[0] == '#') continue;
    if (value.empty() || (value[0] != '"' && value[0] != '\'')) {
      pairs[name] = value;
      continue;
    }
    std::string unquoted;
    // Stops at the next quote of the opening kind and ignores what follows it; a missing closing
    // quote takes the rest of the line. "a \"b\"" in double quotes becomes a "b", while in single
    // quotes backslashes stay as they are.
    for (size_t i = 1; i < value.size() && value[i] != value[0]; ++i) {
      // Inside double quotes a backslash escapes the next character.
      if (value[0] == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
      unquoted += value[i];
    }
    pairs[name] = unquoted;
  }
  return pairs;
}

// The first file that can be read decides, even when it is empty; entries of several files are not
// merged.
std::optional<OsRelease> readOsRelease(const std::vector<std::string>& files) {
  for (const std::string& file : files)
    if (const std::optional<std::string> text = readText(file)) return parseOsRelease(*text);
  return std::nullopt;
}

std::string osReleaseName(const OsRelease& release) {
  const auto pretty = release.find("PRETTY_NAME");
  // The fallback covers both a missing entry and an empty one.
  return pretty != release.end() && !pretty->second.empty() ? pretty->second : "Linux";
}

// "5.15.0-91-generic" gives "5.15.0". For "6.8-rc1" the second part ends at the dash, which stops
// the loop, and the third stays 0: "6.8.0".
std::string kernelVersionText(std::string_view release) {
  uint32_t parts[3] = {0, 0, 0};
  size_t at = 0;
  for (uint32_t& part : parts) {
    // The search gives npos when digits run to the end of the text; min turns that into the text's
    // length, so the part can be cut out.
    const size_t end = std::min(release.find_first_not_of("0123456789", at), release.size());
    if (end == at) break;
    // A part of more than nine digits counts as 0.
    part = parseNumber(release.substr(at, end - at)).value_or(0);
    if (end >= release.size() || release[end] != '.') break;
    at = end + 1;
  }
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

}  // namespace Launcher
