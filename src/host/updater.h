#pragma once
// Self-update: the manifest at <web app origin>/download/latest.json names the newest version
// and, per platform, the update's address and its minisign signature. An update is installed
// only after the signature verifies with the configured key; it then replaces the program file
// in one rename, so a failure at any step leaves the running version in place.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "host/minisign.h"

namespace qm::host {

struct UpdateOffer {
  std::string version;
  std::string notes;
  std::string url;        // the new program file
  std::string signature;  // its minisign signature (the .minisig text, or that text in base64)
};

// This machine's entry in the manifest: "linux-x86_64", "linux-aarch64".
std::string updatePlatform();

// Negative, zero or positive as `a` is older than, the same as or newer than `b` ("1.0.10" is
// newer than "1.0.9"; a pre-release suffix sorts before its release).
int compareVersions(std::string_view a, std::string_view b);

// The offer in a manifest: nothing when its version is not newer than `current`; an error for a
// manifest that cannot be read or has no entry for `platform`.
Result<std::optional<UpdateOffer>> readManifest(std::string_view json, std::string_view current,
                                                std::string_view platform);

// Verifies `archive` against the offer's signature and only then puts it in place of `program`
// (written beside it, made executable, renamed over it). Nothing changes on any failure.
Status installUpdate(std::string_view archive, const UpdateOffer& offer, const MinisignKey& key,
                     const std::filesystem::path& program);

}  // namespace qm::host
