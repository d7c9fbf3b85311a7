// Fuzz build: veldon-relay
// Messages as a broker may hand them to a relay: any topic of the network,
// any payload. A record the relay would write must be one a door could have
// written, and nothing it is given may crash it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pubdb/record.h"
#include "relay/network.h"

namespace {

const char* kTopics[] = {
    "veldon/f/beta/info", "veldon/f/beta/node/5", "veldon/f/beta/node/6", "veldon/f/alpha/node/1",
    "veldon/f/alpha/info", "veldon/f/seats", "veldon/f/gamma/node/0", "veldon/f/gamma/info", "veldon/f/x/y",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  relay::RelayConfig cfg;
  cfg.network = "f";
  cfg.board = "alpha";
  cfg.nodes = *relay::parse_node_list("1-4");
  relay::Network net(cfg, 1084, 100, [](const std::string&, const std::string&) {});
  net.on_connected(0);
  // Pieces: one byte picks the topic and whether the copy is retained, two
  // give the length, then the payload.
  std::string_view in(reinterpret_cast<const char*>(data), size);
  double now = 1;
  while (in.size() >= 3) {
    const uint8_t pick = static_cast<uint8_t>(in[0]);
    const size_t len = (static_cast<uint8_t>(in[1]) | (static_cast<uint8_t>(in[2]) << 8)) % 4096;
    in.remove_prefix(3);
    const std::string_view payload = in.substr(0, len);
    in.remove_prefix(payload.size());
    net.on_message(kTopics[pick % std::size(kTopics)], payload, pick & 0x80, now);
    now += (pick & 0x40) ? 40 : 0.1;
    net.tick(now);
    (void)relay::decode_info(payload);
    (void)relay::decode_seats(payload);
  }
  for (int n = 0; n < relay::kPubNodes; ++n) {
    const relay::SlotWant w = net.want(n);
    if (w.kind != relay::SlotWant::record) continue;
    if (w.bytes.size() != 1084 || !veldon::check_record(w.bytes, veldon::kPlainLayout).empty()) __builtin_trap();
    if (cfg.nodes.test(static_cast<size_t>(n))) __builtin_trap();  // never a node of ours
  }
  return 0;
}
