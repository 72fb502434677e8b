// How the launcher's transfers treat a host: when a transfer that receives
// too little gives up (so the host loop moves on to the next host), and how
// many connections a large package is fetched over. The driver sets them once
// from the brand configuration and launcher.ini; tests set their own.
//
// Thread-safety: both calls may be made from any thread; a transfer reads the
// settings when its request is made.
#pragma once

#include <cstdint>
#include <string>

namespace Launcher {

class Config;

struct TransferSettings {
  // A transfer that receives fewer than `lowSpeedBytes` per second for
  // `lowSpeedSeconds` seconds in a row ends as a failed attempt of its host.
  long lowSpeedBytes = 1024;
  long lowSpeedSeconds = 30;
  // Connections a package of at least `rangesFrom` bytes is fetched over at
  // most, each with its own ranges of the one file; 1 fetches every package
  // in one piece.
  int connections = 4;
  uint64_t rangesFrom = uint64_t{32} << 20;
  // Such a package starts on one connection; the others join once a window
  // of `helpWindowMilliseconds` brought less than `helpBelowBytesPerSecond`
  // per running connection. A connection that fast is not capped, and more
  // of them only add TLS and write work on the player's processor. A window
  // of 0 starts all connections at once.
  uint64_t helpBelowBytesPerSecond = uint64_t{32} << 20;
  int helpWindowMilliseconds = 500;
};

inline constexpr int kMaxConnections = 16;

void setTransferSettings(const TransferSettings& settings);
TransferSettings transferSettings();

// The defaults with what the configuration's "connections", "low_speed_limit"
// and "low_speed_time" say instead; a value that is not a whole number in
// range (connections 1 to kMaxConnections, the others from 1) is ignored.
TransferSettings transferSettingsOf(const Config& config);

}  // namespace Launcher
