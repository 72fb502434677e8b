/*
 * Runs the publishing commands: releasing a component, signing a manifest that already exists, and
 * writing the server list. publishComponent checks the request before it changes the CDN folder,
 * has buildRelease make the packages, then signs and writes the manifest last, so that players are
 * not pointed at a release that failed to build. The other two commands draw on the same brand
 * templates and report errors the same way. Helpers that can fail return an error text, empty on
 * success, which the commands turn into exit status 1.
 */
#include "Publish.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "Launcher/Brand/Resources.h"
#include "Launcher/Update/ReleaseSignature.h"
#include "LauncherVersion.h"
#include "Manifest.h"
#include "PackageCheck.h"
#include "ProgressReport.h"
#include "Release.h"
#include "Util/File.h"
#include "Util/JsonText.h"

namespace fs = std::filesystem;

namespace publish {
namespace {

// isComponentName accepts exactly these names, and writeUrlConfig writes its templates in this
// order.
constexpr const char* kNames[] = {"launcher", "app_loader", "app_components", "app_modules", "app_game"};
constexpr const char* kSources = ".sources";

// Returns the failing exit status so that a command can report and leave in one statement.
int fail(const std::string& message) {
  std::fprintf(stderr, "launcher-publish: %s\n", message.c_str());
  return 1;
}

rapidjson::Document brandUrlConfig() {
  rapidjson::Document document;
  _Util::parseJson(Launcher::readResourceText(Launcher::RESOURCE_URL_CONFIG).c_str(), document);
  return document;
}

// The result points into `document`, which must outlive it, so callers hold the document in a
// local variable. Null covers a document that is not an object as well as a missing or unusable
// "updates".
const rapidjson::Value* brandUpdates(const rapidjson::Document& document) {
  if (!document.IsObject()) return nullptr;
  const auto updates = document.FindMember("updates");
  return updates != document.MemberEnd() && updates->value.IsObject() ? &updates->value : nullptr;
}

// The built-in server list carries no modules template: it arrives only with
// the portal's copy, which this tool writes, so the publisher supplies it.
std::string brandTemplate(const rapidjson::Value& updates, const std::string& name) {
  // A string in the brand wins even when it is empty; the fallback serves only a missing or
  // non-string value.
  const auto found = updates.FindMember(name.c_str());
  if (found != updates.MemberEnd() && found->value.IsString()) return found->value.GetString();
  return name == "app_modules" ? "/prod/global/updates/quill/app/modules/app_modules.json?_={{timestamp}}" : "";
}

// The search resumes after the inserted text, so a value that contains the token is not expanded
// again. `token` must not be empty, since an empty one would match at every position.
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
  // The comparison is of exact text: 1.2 and 1.2.0 count as different.
  if (*carried != request.version)
    return executable.string() + " carries version " + *carried + ", not " + request.version +
           "; players' launchers would find it out of date again after every update";
  return "";
}

void printSummary(const fs::path& manifest, const Release& release, const std::vector<tools::StageTime>& stages,
                  double seconds) {
  std::printf("manifest: /%s\n", manifest.generic_string().c_str());
  std::printf("%s: %llu bytes\n", release.full.file.c_str(), static_cast<unsigned long long>(release.full.size));
  std::printf("%s: %llu bytes\n", release.index.file.c_str(), static_cast<unsigned long long>(release.index.size));
  for (const auto& [old, patch] : release.patches)
    std::printf("%s: %llu bytes\n", patch.file.c_str(), static_cast<unsigned long long>(patch.size));
  std::printf("sources kept as: %zu reflinks, %zu hard links, %zu copies\n", release.kept.reflinks,
              release.kept.hardLinks, release.kept.copies);
  std::string times;
  for (const tools::StageTime& stage : stages)
    times += (times.empty() ? "" : ", ") + stage.name + " " + tools::formatSeconds(stage.seconds);
  // The total is measured by the caller and is not the sum of the stages.
  std::printf("time: %s (%s)\n", tools::formatSeconds(seconds).c_str(), times.c_str());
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
  // These four placeholders get fixed values. In the modules fallback {{timestamp}} stays in the
  // query, which publishComponent cuts off.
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
  // A package made elsewhere is checked before any work starts, while refusing it costs little.
  if (request.package) {
    const std::string problem = packageProblem(*request.package);
    if (!problem.empty()) return fail(problem);
  }
  if (request.name == "launcher" && !request.anyLauncherVersion) {
    const std::string problem = launcherVersionProblem(request);
    if (!problem.empty()) return fail(problem + " (--any-launcher-version publishes it anyway)");
  }

  std::string path = request.manifestPath.empty() ? defaultManifestPath(request.name) : request.manifestPath;
  // Only the part before '?' names a file on disk. For the modules fallback this drops
  // ?_={{timestamp}} and leaves a path ending in app_modules.json, so the placeholder test below
  // must come after the cut. With no '?', find returns npos and the whole path stays.
  path = path.substr(0, path.find('?'));
  if (path.empty() || path.back() == '/') return fail("no manifest file name in path \"" + path + "\"");
  if (path.find("{{") != std::string::npos) return fail("unexpanded placeholder in path \"" + path + "\"");
  // The leading slash is removed because joining an absolute path to `cdn` would discard `cdn`.
  // Normalising exposes a climb hidden in the middle: a/../../x.json becomes ../x.json and is
  // refused, while a/../x.json becomes x.json and passes.
  const fs::path relative = fs::path(path).relative_path().lexically_normal();
  if (relative.empty() || *relative.begin() == "..") return fail("path \"" + path + "\" leaves CDN_DIR");

  const fs::path manifest = request.cdn / relative;
  const fs::path folder = manifest.parent_path();
  const fs::path versionDir = folder / request.version;
  const fs::path sources = folder / kSources;
  // Either the version folder or its kept sources is enough to count as published.
  if (fs::exists(versionDir, error) || fs::exists(sources / request.version, error)) {
    if (!request.replace)
      return fail(request.name + " " + request.version + " is already published in " + folder.string() +
                  "; publish the change as a new version");
    std::fprintf(stderr,
                 "launcher-publish: warning: players who already have %s %s keep what they have: the launcher "
                 "compares version text and sees nothing new; publish a fix as a new version\n",
                 request.name.c_str(), request.version.c_str());
  }

  tools::ProgressReport progress(tools::progressStyleFor(stderr, request.quiet), stderr, request.progressInterval);
  const auto started = std::chrono::steady_clock::now();
  Release release;
  std::string failure;
  {
    // The pool lives only in this block, so it is destroyed before the manifest is signed and
    // written.
    expapply::TaskPool pool(request.jobs);
    failure = buildRelease(request, {folder, versionDir, sources, folder / (".staging-" + request.version)}, pool,
                           progress, &release);
  }
  if (failure.empty()) {
    // The text is made once, so the signature and the file cover the same bytes.
    const std::string text =
        manifestText(request.name, request.version, request.arch, release.full, release.patches, release.indexes);
    // The signature goes first: a launcher that reads the new manifest with
    // the old signature refuses it and tries again on its next run.
    if (!request.signingKeys.empty()) {
      progress.begin("signing", 0);
      failure = signManifest(text, manifest, path, request.binding, request.signingKeys);
    }
    // A signing failure skips this write, so the old manifest stays in place.
    if (failure.empty() && !_Util::writeFileAtomically(manifest.native(), text))
      failure = "cannot write " + manifest.string();
  }
  // Progress ends on failure too, before the error message is printed.
  progress.end();
  if (!failure.empty()) return fail(failure);
  printSummary(relative, release, progress.stages(),
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  if (!request.signingKeys.empty())
    std::printf("signed for: client %s, environment %s\n", request.binding.clientId.c_str(),
                request.binding.environment.c_str());
  return 0;
}

int signExisting(const fs::path& manifest, const std::string& manifestPath, const Launcher::ReleaseBinding& binding,
                 const std::vector<SigningKey>& keys) {
  // The bytes are read in binary mode, since the signature has to cover the file unchanged; an
  // empty file is refused.
  std::ifstream in(manifest, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.is_open() || text.empty()) return fail("cannot read " + manifest.string());
  std::string path = manifestPath;
  if (path.empty()) {
    rapidjson::Document document;
    // Without a given path, the manifest's own component name selects the default one. Each test
    // guards the next lookup, because RapidJSON asserts when a missing member is read.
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
  // rfind from position 0 can match only at the start, so this tests the prefix. Other schemes get
  // a warning and are still written.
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
    // A component without a template is left out rather than given an empty path.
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
  // A bare file name has no parent to create. A failure here is left for the write below to
  // report.
  if (out.has_parent_path()) fs::create_directories(out.parent_path(), error);
  if (!_Util::writeFileAtomically(out.native(), std::string(buffer.GetString(), buffer.GetSize()) + "\n"))
    return fail("cannot write " + out.string());
  std::printf("url_config: %s\n", out.string().c_str());
  return 0;
}

}  // namespace publish
