#pragma once

// The maker's web services as this build knows them. Each value is a setting, read through the
// switches (the process environment, then the user-defaults store) at every call, with the
// build's own value as its default:
//   QUENBY_DOWNLOAD_HOST    the download host: model feed, uploads, appcast ("name" or "name:port";
//                           tests give "http://127.0.0.1:<port>")
//   QUENBY_MODEL_FEED_KEY   Ed25519 public key of the model list's signature, standard Base64
//   QUENBY_UPDATE_KEY       Ed25519 public key of the appcast's signature, standard Base64
//   QUENBY_WEBSITE          the maker's web site, for release notes ("https://name")
//   QUENBY_COMMUNITY_URL    the community's invitation page
//   QUENBY_SUPPORT_EMAIL    the address the help, the diagnostics archive and the Privacy tab name for support
//   QUENBY_DROP_KEY         X25519 public key every sealed upload is sealed to, standard Base64
//                           (the build's value is the build setting of the same name)

#include <string>

namespace Services {

std::string downloadHost();
std::string modelFeedKey();
std::string updateKey();
std::string website();
std::string communityURL();
std::string dropKey();
std::string supportEmail();

}  // namespace Services
