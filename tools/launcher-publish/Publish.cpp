#include "Publish.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "Launcher/Base/Checksum.h"
#include "Launcher/Brand/Resources.h"
#include "Launcher/Update/ReleaseSignature.h"
#include "LauncherVersion.h"
#include "PackageCheck.h"
#include "PackageIndex.h"
#include "Util/File.h"
#include "Util/JsonText.h"
#include "ZipFolder.h"
#include "expapply/create/Create.h"

namespace fs = std::filesystem;

namespace publish {
namespace {

constexpr const char* kNames[] = {"launcher", "app_loader", "app_components", "app_modules", "app_game"};
constexpr const char* kSources = ".sources";

int fail(const std::string& message) {
  std::fprintf(stderr, "launcher-publish: %s\n", message.c_str());
  return 1;
}

rapidjson::Document brandUrlConfig() {
  rapidjson::Document document;
  _Util::parseJson(Launcher::readResourceText(Launcher::RESOURCE_URL_CONFIG).c_str(), document);
  return document;
}

const rapidjson::Value* brandUpdates(const rapidjson::Document& document) {
  if (!document.IsObject()) return nullptr;
  const auto updates = document.FindMember("updates");
  return updates != document.MemberEnd() && updates->value.IsObject() ? &updates->value : nullptr;
}

// The built-in server list carries no modules template: it arrives only with
// the portal's copy, which this tool writes, so the publisher supplies it.
std::string brandTemplate(const rapidjson::Value& updates, const std::string& name) {
  const auto found = updates.FindMember(name.c_str());
  if (found != updates.MemberEnd() && found->value.IsString()) return found->value.GetString();
  return name == "app_modules" ? "/prod/global/updates/quill/app/modules/app_modules.json?_={{timestamp}}" : "";
}

void replaceAll(std::string& text, const std::string& token, const std::string& value) {
  for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
    text.replace(at, token.size(), value);
}

// A launcher package whose executable carries another version than its
// manifest makes every launcher fetch it again at each start.
std::string launcherVersionProblem(const ComponentRequest& request) {
  const fs::path executable = request.source / "launcher.exe";
  const std::optional<std::string> carried = launcherFileVersion(executable);
  if (!carried) return executable.string() + " carries no launcher version";
  if (*carried != request.version)
    return executable.string() + " carries version " + *carried + ", not " + request.version +
           "; players' launchers would find it out of date again after every update";
  return "";
}

struct Package {
  std::string file;
  uint64_t size = 0;
  std::string checksum;
  const char* type = "zip";  // null: not a package (a file index)
};

constexpr const char* kIndexName = "files.json";

void writeItem(rapidjson::PrettyWriter<rapidjson::StringBuffer>& json, const Package& package) {
  json.StartObject();
  json.Key("file");
  json.String(package.file.c_str());
  json.Key("size");
  json.Uint64(package.size);
  json.Key("checksum");
  json.String(package.checksum.c_str());
  if (package.type != nullptr) {
    json.Key("type");
    json.String(package.type);
  }
  json.EndObject();
}

std::string manifestText(const ComponentRequest& request, const Package& full,
                         const std::map<std::string, Package>& patches, const std::map<std::string, Package>& indexes) {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> json(buffer);
  json.StartObject();
  json.Key("type");
  json.String("zip");
  json.Key("update");
  json.StartObject();
  json.Key("name");
  json.String(request.name.c_str());
  json.Key("version");
  json.String(request.version.c_str());
  json.Key("path");
  json.String("{{currentPath}}/{{version}}/");
  if (request.arch) {
    json.Key("arch");
    json.String(request.arch->c_str());
  }
  json.Key("full");
  writeItem(json, full);
  json.Key("from");
  json.StartObject();
  for (const auto& [old, patch] : patches) {
    json.Key(old.c_str());
    writeItem(json, patch);
  }
  json.EndObject();
  json.Key("index");
  json.StartObject();
  for (const auto& [version, index] : indexes) {
    json.Key(version.c_str());
    writeItem(json, index);
  }
  json.EndObject();
  json.EndObject();
  json.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

// The staging folder of a run, removed however the run ends: a refused
// package leaves the published tree as it was.
class StagingFolder {
 public:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
  ~StagingFolder() {
    std::error_code error;
    fs::remove_all(path_, error);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

bool describe(const fs::path& file, Package& package) {
  std::error_code error;
  package.file = file.filename().string();
  package.size = fs::file_size(file, error);
  package.checksum = Launcher::sha256File(file.native());
  return !error && !package.checksum.empty();
}

}  // namespace

bool isComponentName(const std::string& name) {
  for (const char* known : kNames)
    if (name == known) return true;
  return false;
}

std::string defaultManifestPath(const std::string& name) {
  const rapidjson::Document document = brandUrlConfig();
  const rapidjson::Value* updates = brandUpdates(document);
  if (updates == nullptr) return "";
  std::string path = brandTemplate(*updates, name);
  replaceAll(path, "{{os}}", "linux");
  replaceAll(path, "{{architecture}}", "unified");
  replaceAll(path, "{{appLoaderArch}}", "x64");
  replaceAll(path, "{{clientId}}", "VANTORI");
  return path;
}

int publishComponent(const ComponentRequest& request) {
  if (!isPublishableVersion(request.version))
    return fail("version \"" + request.version +
                "\" is not publishable: use letters, digits, '.', '-' and '_', starting with a letter or digit, "
                "at most 64 characters");
  std::error_code error;
  if (!fs::is_directory(request.source, error)) return fail("not a folder: " + request.source.string());
  if (request.package) {
    const std::string problem = packageProblem(*request.package);
    if (!problem.empty()) return fail(problem);
  }
  if (request.name == "launcher" && !request.anyLauncherVersion) {
    const std::string problem = launcherVersionProblem(request);
    if (!problem.empty()) return fail(problem + " (--any-launcher-version publishes it anyway)");
  }

  std::string path = request.manifestPath.empty() ? defaultManifestPath(request.name) : request.manifestPath;
  path = path.substr(0, path.find('?'));
  if (path.empty() || path.back() == '/') return fail("no manifest file name in path \"" + path + "\"");
  if (path.find("{{") != std::string::npos) return fail("unexpanded placeholder in path \"" + path + "\"");
  const fs::path relative = fs::path(path).relative_path().lexically_normal();
  if (relative.empty() || *relative.begin() == "..") return fail("path \"" + path + "\" leaves CDN_DIR");

  const fs::path manifest = request.cdn / relative;
  const fs::path folder = manifest.parent_path();
  const fs::path versionDir = folder / request.version;
  const fs::path sources = folder / kSources;
  if (fs::exists(versionDir, error) || fs::exists(sources / request.version, error)) {
    if (!request.replace)
      return fail(request.name + " " + request.version + " is already published in " + folder.string() +
                  "; publish the change as a new version");
    std::fprintf(stderr,
                 "launcher-publish: warning: players who already have %s %s keep what they have: the launcher "
                 "compares version text and sees nothing new; publish a fix as a new version\n",
                 request.name.c_str(), request.version.c_str());
  }

  // Everything is built in a staging folder first, so a failed run leaves
  // the published tree as it was.
  const StagingFolder stagingFolder(folder / (".staging-" + request.version));
  const fs::path& staging = stagingFolder.path();
  fs::remove_all(staging, error);
  fs::create_directories(staging / "packages", error);
  if (error) return fail("cannot create " + staging.string() + ": " + error.message());
  const fs::path stagedSource = staging / "source";
  fs::copy(request.source, stagedSource, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error) return fail("cannot copy " + request.source.string() + ": " + error.message());

  Package full;
  if (request.package) {
    fs::copy_file(*request.package, staging / "packages" / "full.zip", error);
    if (error) return fail("cannot copy " + request.package->string() + ": " + error.message());
  } else {
    const std::string zipError = zipFolder(request.source, staging / "packages" / "full.zip");
    if (!zipError.empty()) return fail(zipError);
  }
  if (!describe(staging / "packages" / "full.zip", full)) return fail("cannot read back full.zip");
  const std::string indexError =
      writePackageIndex(staging / "packages" / "full.zip", "full.zip", staging / "packages" / kIndexName);
  if (!indexError.empty()) return fail(indexError);
  std::map<std::string, Package> indexes;
  Package& index = indexes[request.version];
  index.type = nullptr;
  if (!describe(staging / "packages" / kIndexName, index)) return fail(std::string("cannot read back ") + kIndexName);

  std::map<std::string, Package> patches;
  std::vector<std::string> olds;
  if (fs::is_directory(sources, error))
    for (const auto& entry : fs::directory_iterator(sources, error))
      if (entry.is_directory() && entry.path().filename() != request.version)
        olds.push_back(entry.path().filename().string());
  for (const std::string& old : olds) {
    // Players still on an older version repair it from its own index before
    // its patch, when that version was published with one.
    Package oldIndex;
    oldIndex.type = nullptr;
    if (fs::is_regular_file(folder / old / kIndexName, error) && describe(folder / old / kIndexName, oldIndex))
      indexes[old] = oldIndex;
    const fs::path patch = staging / "packages" / ("from-" + old + ".rtp");
    const expapply::CreateResult made = expapply::createPatch(sources / old, stagedSource, patch, {});
    if (!made.error.empty()) return fail("patch from " + old + ": " + made.error);
    Package package;
    package.type = "rtp";
    if (!describe(patch, package)) return fail("cannot read back " + patch.string());
    patches[old] = package;
  }

  fs::remove_all(versionDir, error);
  fs::remove_all(sources / request.version, error);
  fs::create_directories(sources, error);
  fs::rename(staging / "packages", versionDir, error);
  if (!error) fs::rename(stagedSource, sources / request.version, error);
  if (error) return fail("cannot move the packages into " + folder.string() + ": " + error.message());
  const std::string text = manifestText(request, full, patches, indexes);
  // The signature goes first: a launcher that reads the new manifest with
  // the old signature refuses it and tries again on its next run.
  if (!request.signingKeys.empty()) {
    const std::string signError = signManifest(text, manifest, path, request.binding, request.signingKeys);
    if (!signError.empty()) return fail(signError);
  }
  if (!_Util::writeFileAtomically(manifest.native(), text)) return fail("cannot write " + manifest.string());

  std::printf("manifest: /%s\n", relative.generic_string().c_str());
  if (!request.signingKeys.empty())
    std::printf("signed for: client %s, environment %s\n", request.binding.clientId.c_str(),
                request.binding.environment.c_str());
  std::printf("full.zip: %llu bytes\n", static_cast<unsigned long long>(full.size));
  std::printf("%s: %llu bytes\n", kIndexName, static_cast<unsigned long long>(index.size));
  for (const auto& [old, patch] : patches)
    std::printf("%s: %llu bytes\n", patch.file.c_str(), static_cast<unsigned long long>(patch.size));
  return 0;
}

int signExisting(const fs::path& manifest, const std::string& manifestPath, const Launcher::ReleaseBinding& binding,
                 const std::vector<SigningKey>& keys) {
  std::ifstream in(manifest, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.is_open() || text.empty()) return fail("cannot read " + manifest.string());
  std::string path = manifestPath;
  if (path.empty()) {
    rapidjson::Document document;
    const bool named = _Util::parseJson(text.c_str(), document) && document.IsObject() && document.HasMember("update") &&
                       document["update"].IsObject() && document["update"].HasMember("name") &&
                       document["update"]["name"].IsString();
    if (!named || !isComponentName(document["update"]["name"].GetString()))
      return fail(manifest.string() + " names no component; pass --manifest-path");
    path = defaultManifestPath(document["update"]["name"].GetString());
  }
  const std::string error = signManifest(text, manifest, path, binding, keys);
  if (!error.empty()) return fail(error);
  std::printf("signed: %s.sig for %s, client %s, environment %s\n", manifest.string().c_str(),
              Launcher::signedManifestPath(path).c_str(), binding.clientId.c_str(), binding.environment.c_str());
  return 0;
}

int writeUrlConfig(const fs::path& out, const std::string& cdnBase, const std::string& portalBase) {
  const rapidjson::Document brand = brandUrlConfig();
  const rapidjson::Value* updates = brandUpdates(brand);
  if (updates == nullptr) return fail("the built-in brand has no \"updates\" templates");
  for (const std::string& base : {cdnBase, portalBase})
    if (base.rfind("https://", 0) != 0)
      std::fprintf(stderr, "launcher-publish: warning: the launcher keeps https:// hosts only: %s\n", base.c_str());

  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> json(buffer);
  json.StartObject();
  json.Key("scheme_version");
  json.String("v1.4");
  json.Key("time_stamp");
  json.String("999999999999999");
  json.Key("urls");
  json.StartObject();
  json.Key("lorvo");
  json.StartArray();
  json.String(portalBase.c_str());
  json.EndArray();
  json.Key("cdn");
  json.StartArray();
  json.String(cdnBase.c_str());
  json.EndArray();
  json.EndObject();
  json.Key("updates");
  json.StartObject();
  for (const char* name : kNames) {
    const std::string path = brandTemplate(*updates, name);
    if (path.empty()) continue;
    json.Key(name);
    json.String(path.c_str());
  }
  json.EndObject();
  // The launcher only applies "rum" when it has a "url"; an empty one turns
  // the built-in endpoint off.
  json.Key("rum");
  json.StartObject();
  json.Key("is_enable");
  json.Bool(false);
  json.Key("url");
  json.String("");
  json.Key("key");
  json.String("");
  json.EndObject();
  json.EndObject();

  std::error_code error;
  if (out.has_parent_path()) fs::create_directories(out.parent_path(), error);
  if (!_Util::writeFileAtomically(out.native(), std::string(buffer.GetString(), buffer.GetSize()) + "\n"))
    return fail("cannot write " + out.string());
  std::printf("url_config: %s\n", out.string().c_str());
  return 0;
}

}  // namespace publish
