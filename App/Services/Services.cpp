/*
 * Gives the program the addresses and public keys of the maker's services, each from its switch
 * or, when the switch gives no text, from a value compiled in. The functions share no state and do
 * not look into the text they return, so its form is the caller's to handle.
 */
#include "App/Services/Services.h"

#include "Platform/Switches/Switches.h"

namespace Services {

namespace {

// The build's values. The host sits under the reserved ".invalid" domain, so nothing leaves
// the computer until the maker's host is set.
constexpr const char* builtInHost = "download.quenby.invalid";
constexpr const char* builtInModelFeedKey = "eHLgPy2v5PEIMQPCURDSyVpsgSUyC7henNNiQVJ+BME=";
constexpr const char* builtInWebsite = "https://www.quenby.invalid";
constexpr const char* builtInCommunity = "https://community.quenby.invalid/invite";
constexpr const char* builtInSupportEmail = "support@quenby.invalid";
constexpr const char* builtInUpdateKey = "AnGwrURAuMGwdCJi2Z9gbj0jxS/L9iydnxASSeAUtQ8=";

}  // namespace

std::string downloadHost() { return Switches::text("QUENBY_DOWNLOAD_HOST").value_or(builtInHost); }
std::string modelFeedKey() { return Switches::text("QUENBY_MODEL_FEED_KEY").value_or(builtInModelFeedKey); }
std::string website() { return Switches::text("QUENBY_WEBSITE").value_or(builtInWebsite); }
std::string communityURL() { return Switches::text("QUENBY_COMMUNITY_URL").value_or(builtInCommunity); }
std::string updateKey() { return Switches::text("QUENBY_UPDATE_KEY").value_or(builtInUpdateKey); }
std::string supportEmail() { return Switches::text("QUENBY_SUPPORT_EMAIL").value_or(builtInSupportEmail); }
// This default is not among the constants above: QUENBY_BUILD_DROP_KEY has to be defined when the
// file is compiled.
std::string dropKey() { return Switches::text("QUENBY_DROP_KEY").value_or(QUENBY_BUILD_DROP_KEY); }

}  // namespace Services
