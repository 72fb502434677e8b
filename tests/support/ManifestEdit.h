// Published manifests changed after the fact, as an older publisher's tool
// or someone with access to the CDN would leave them.
#pragma once

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "Util/JsonText.h"
#include "tests/support/TestSupport.h"

namespace publish_support {

// The published manifest as `edit` leaves it.
inline void editManifest(const std::filesystem::path& manifest, const std::function<void(rapidjson::Document&)>& edit) {
  rapidjson::Document document;
  ASSERT_TRUE(_Util::parseJson(testing_support::readFile(manifest).c_str(), document));
  edit(document);
  std::ofstream(manifest, std::ios::binary | std::ios::trunc) << _Util::prettyJsonText(document);
}

// The manifest as publishers wrote it before there were file indexes.
inline void dropIndexes(const std::filesystem::path& manifest) {
  editManifest(manifest, [](rapidjson::Document& document) { document["update"].RemoveMember("index"); });
}

}  // namespace publish_support
