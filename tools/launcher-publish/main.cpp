// launcher-publish: lays out component packages and manifests the way the
// launcher fetches them from a CDN.
//   launcher-publish component NAME VERSION SOURCE_DIR CDN_DIR [--arch ARCH]
//                    [--replace] [--any-launcher-version] [--manifest-path PATH]
//                    [--package ZIP] [--sign KEY]... [BRAND] [-j N] [--quiet]
//                    [--progress-every SECONDS]
//   launcher-publish sign MANIFEST KEY [KEY] [--manifest-path PATH] [BRAND]
//   BRAND: [--brand DIR] [--client-id ID] [--environment ENV]
//   launcher-publish keygen DIR
//   launcher-publish urlconfig OUT_FILE CDN_BASE [PORTAL_BASE]
// Exit codes: 0 done, 1 failed, 2 wrong usage.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BrandBinding.h"
#include "Publish.h"

namespace {

constexpr int kUsage = 2;

// Returns the exit code so that a caller can report and leave in one statement. `why` stays null
// when the program is started without a command.
int usage(const char* why = nullptr) {
  if (why != nullptr) std::fprintf(stderr, "launcher-publish: %s\n", why);
  std::fputs(
      "usage: launcher-publish component NAME VERSION SOURCE_DIR CDN_DIR [--arch ARCH] [--replace]\n"
      "                        [--any-launcher-version] [--manifest-path PATH] [--package ZIP]\n"
      "                        [--sign KEY]... [BRAND] [-j N] [--quiet] [--progress-every SECONDS]\n"
      "       launcher-publish sign MANIFEST KEY [KEY] [--manifest-path PATH] [BRAND]\n"
      "       launcher-publish keygen DIR\n"
      "       launcher-publish urlconfig OUT_FILE CDN_BASE [PORTAL_BASE]\n"
      "NAME: launcher, app_loader, app_components, app_modules or app_game.\n"
      "VERSION: letters, digits, '.', '-' and '_', starting with a letter or digit, at most 64\n"
      "characters. A launcher package's launcher.exe must carry VERSION, unless\n"
      "--any-launcher-version. --replace publishes a version again, but players who have it\n"
      "already do not get the new build.\n"
      "ZIP: a full package made by another tool, published instead of a zip of SOURCE_DIR;\n"
      "SOURCE_DIR holds what it extracts to. Refused when an entry is compressed with\n"
      "a method other than Deflate or Stored.\n"
      "KEY: a private key written by keygen (DIR/release.pem); a second one signs too, while a\n"
      "key is rotated. The signature goes beside the manifest as MANIFEST.sig.\n"
      "BRAND: [--brand DIR] [--client-id ID] [--environment ENV], what the signature is for:\n"
      "the client id and environment of DIR/launcher_config.json (default: the vantori brand),\n"
      "each replaced by its option. Only launchers of that client and environment take it.\n"
      "PATH: the manifest's URL path below the CDN base, without query. Default: the vantori\n"
      "brand's template for NAME with {{os}}=linux, {{architecture}}=unified,\n"
      "{{appLoaderArch}}=x64, {{clientId}}=VANTORI (app_modules, which the built-in list\n"
      "lacks, is published at /prod/global/updates/quill/app/modules/app_modules.json).\n"
      "-j N: threads that zip and patch at once (default: one per core); the output is the same\n"
      "for any N. Progress goes to standard error: one line in place on a terminal, else a line\n"
      "every SECONDS (default 10); --quiet for none.\n",
      stderr);
  return kUsage;
}

// Limits --sign in component() and the keys of sign(). The usage messages spell this number and
// kMaxJobs out, so they have to change together.
constexpr size_t kMaxSigningKeys = 2;
constexpr unsigned long kMaxJobs = 1024;

// A whole number within [low, high], all of `text`.
bool parseCount(const std::string& text, unsigned long low, unsigned long high, unsigned long& value) {
  char* end = nullptr;
  // strtoul stops at the first character that is no digit, so "8x" fails on *end. It would turn
  // "-1" into a huge number, hence the test for a minus sign, and it returns ULONG_MAX for a
  // number too large, which is above the limit passed here. `value` is overwritten even when the
  // result is false.
  value = std::strtoul(text.c_str(), &end, 10);
  return !text.empty() && text[0] != '-' && *end == '\0' && value >= low && value <= high;
}

// Takes the brand option at args[i] and its value, moving i past it, or
// names the value as `missing`; false when args[i] is not a brand option.
bool takeBrandOption(const std::vector<std::string>& args, size_t& i, publish::BindingOptions& options,
                     std::string& missing) {
  const std::string& option = args[i];
  if (option != "--brand" && option != "--client-id" && option != "--environment") return false;
  // An empty value counts as missing. The result is still true, as the option was recognised, so
  // callers must look at `missing` before they go on.
  if (i + 1 >= args.size() || args[i + 1].empty()) {
    missing = option + " needs a value";
    return true;
  }
  // `option` was bound before i moves, so the comparisons below still see the option's name and
  // not its value. An option given twice keeps the last value.
  const std::string& value = args[++i];
  if (option == "--brand") options.brandDir = value;
  else if (option == "--client-id") options.clientId = value;
  else options.environment = value;
  return true;
}

bool hasBrandOption(const publish::BindingOptions& options) {
  // One of the three is enough; component() uses this to refuse brand options in a run that signs
  // nothing.
  return options.brandDir || options.clientId || options.environment;
}

// Resolves what the signature is for; false (message printed) when it
// cannot be.
bool resolveBinding(const publish::BindingOptions& options, Launcher::ReleaseBinding& binding) {
  const std::string error = publish::releaseBinding(options, binding);
  if (error.empty()) return true;
  std::fprintf(stderr, "launcher-publish: %s\n", error.c_str());
  return false;
}

// Loads the keys; false (message printed) when one cannot be used.
bool loadKeys(const std::vector<std::string>& files, std::vector<publish::SigningKey>& keys) {
  for (const std::string& file : files) {
    publish::SigningKey key;
    // Keys are appended in the order of `files`. When one fails, those before it stay in `keys`,
    // so callers must give up on false, as both do.
    const std::string error = publish::loadSigningKey(file, key);
    if (!error.empty()) {
      std::fprintf(stderr, "launcher-publish: %s\n", error.c_str());
      return false;
    }
    keys.push_back(key);
  }
  return true;
}

// Reads the whole command line into a request, checks it, and only then loads keys and calls
// publishComponent(), whose result becomes the exit code. Options and positional words may be
// mixed. Wrong usage gives 2; a key or binding that cannot be used gives 1.
int component(const std::vector<std::string>& args) {
  publish::ComponentRequest request;
  std::vector<std::string> positional;
  std::vector<std::string> keyFiles;
  publish::BindingOptions brand;
  std::string missing;
  for (size_t i = 0; i < args.size(); ++i) {
    // takeBrandOption() has already moved i onto the value, so the loop's own step leads to the
    // next word.
    if (takeBrandOption(args, i, brand, missing)) {
      if (!missing.empty()) return usage(missing.c_str());
    } else if (args[i] == "--replace") {
      request.replace = true;
    } else if (args[i] == "--any-launcher-version") {
      request.anyLauncherVersion = true;
    } else if (args[i] == "--quiet") {
      request.quiet = true;
    } else if (args[i] == "--arch" || args[i] == "--manifest-path" || args[i] == "--package" ||
               args[i] == "--sign" || args[i] == "-j" || args[i] == "--jobs" || args[i] == "--progress-every") {
      // One check for all the options that take a value, so the branches below can use args[i +
      // 1]. They still compare args[i], which is why i moves only after them.
      if (i + 1 >= args.size() || args[i + 1].empty()) return usage((args[i] + " needs a value").c_str());
      const std::string& value = args[i + 1];
      unsigned long count = 0;
      if (args[i] == "--arch") {
        request.arch = value;
      } else if (args[i] == "--package") {
        request.package = value;
      } else if (args[i] == "--sign") {
        keyFiles.push_back(value);
      } else if (args[i] == "--manifest-path") {
        request.manifestPath = value;
      } else if (args[i] == "--progress-every") {
        char* end = nullptr;
        const double seconds = std::strtod(value.c_str(), &end);
        // The range is negated as a whole so that "nan", which strtod accepts, is refused too;
        // "inf" fails the upper bound, and *end catches trailing text as in "10s".
        if (*end != '\0' || !(seconds > 0 && seconds <= 86400)) return usage("--progress-every needs seconds");
        // Adding 0.5 before the cut rounds to the nearest millisecond: 1.2346 seconds is 1234.6,
        // then 1235.1, and becomes 1235.
        request.progressInterval = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000 + 0.5));
      } else if (parseCount(value, 1, kMaxJobs, count)) {
        request.jobs = static_cast<unsigned>(count);
      } else {
        return usage((args[i] + " needs a number of threads from 1 to 1024").c_str());
      }
      ++i;
    } else if (args[i].rfind("--", 0) == 0) {
      // Only a leading "--" makes a word an unknown option; one with a single dash, such as "-x",
      // becomes positional and counts towards the four below.
      return usage(("unknown option " + args[i]).c_str());
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 4) return usage("component needs NAME VERSION SOURCE_DIR CDN_DIR");
  request.name = positional[0];
  request.version = positional[1];
  request.source = positional[2];
  request.cdn = positional[3];
  if (!publish::isComponentName(request.name)) return usage(("unknown component " + request.name).c_str());
  if (keyFiles.size() > kMaxSigningKeys) return usage("at most two --sign keys");
  // The brand decides what a signature is for, so without a key these options would have no
  // effect.
  if (keyFiles.empty() && hasBrandOption(brand)) return usage("--brand, --client-id and --environment go with --sign");
  if (!loadKeys(keyFiles, request.signingKeys)) return 1;
  // A run without --sign skips this step, so it cannot fail over a binding that it does not use.
  if (!keyFiles.empty() && !resolveBinding(brand, request.binding)) return 1;
  return publish::publishComponent(request);
}

// The first positional word is the manifest, the one or two after it are keys. Unlike component(),
// this always resolves the binding, since signing is all it does. manifestPath stays empty without
// its option and is passed on like that.
int sign(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  std::string manifestPath;
  publish::BindingOptions brand;
  std::string missing;
  for (size_t i = 0; i < args.size(); ++i) {
    if (takeBrandOption(args, i, brand, missing)) {
      if (!missing.empty()) return usage(missing.c_str());
    } else if (args[i] == "--manifest-path") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return usage("--manifest-path needs a value");
      manifestPath = args[++i];
    } else if (args[i].rfind("--", 0) == 0) {
      return usage(("unknown option " + args[i]).c_str());
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() < 2 || positional.size() > 1 + kMaxSigningKeys) return usage("sign needs MANIFEST KEY [KEY]");
  std::vector<publish::SigningKey> keys;
  if (!loadKeys({positional.begin() + 1, positional.end()}, keys)) return 1;
  Launcher::ReleaseBinding binding;
  if (!resolveBinding(brand, binding)) return 1;
  return publish::signExisting(positional[0], manifestPath, binding, keys);
}

int keygen(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage("keygen needs DIR");
  const std::string error = publish::generateKeyPair(args[0]);
  if (!error.empty()) {
    std::fprintf(stderr, "launcher-publish: %s\n", error.c_str());
    return 1;
  }
  // Printed only after generateKeyPair() has reported success, and to standard output, while
  // errors go to standard error.
  std::printf("private key: %s/release.pem (keep it off the CDN)\npublic key: %s/release.pub\n", args[0].c_str(),
              args[0].c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The argument list below relies on this check: with argc 2 its range is empty, with argc 1 it
  // would start behind its end.
  if (argc < 2) return usage();
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "component") return component(args);
  if (command == "sign") return sign(args);
  if (command == "keygen") return keygen(args);
  if (command == "urlconfig") {
    if (args.size() < 2 || args.size() > 3) return usage("urlconfig needs OUT_FILE CDN_BASE [PORTAL_BASE]");
    // Without PORTAL_BASE the CDN base serves for both, so args[1] is passed twice.
    return publish::writeUrlConfig(args[0], args[1], args.size() == 3 ? args[2] : args[1]);
  }
  return usage(("unknown command " + command).c_str());
}
