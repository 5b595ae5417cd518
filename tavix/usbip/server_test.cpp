#include "tavix/usbip/server.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <asio.hpp>

#include "tavix/usbip/testing/client.h"
#include "tavix/usbip/testing/fixtures.h"

namespace tavix::usbip {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::Submit;
using Bytes = std::vector<std::uint8_t>;

// Test servers use ports of their own, so parallel test processes and a running engine never
// meet; each takes the first free one.
UsbIpServer::Options test_options() {
  UsbIpServer::Options options;
  options.first_port = 18150;
  options.last_port = 18300;
  return options;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return condition();
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start(test_options()); }
  // Replaces the fixture's server with one of these options.
  void start(const UsbIpServer::Options& options) {
    if (server_) server_->stop();
    auto server = UsbIpServer::create(options);
    ASSERT_TRUE(server) << server.error().render();
    server_ = *server;
  }
  void TearDown() override {
    registrations_.clear();
    server_->stop();
  }
  UsbIpDevice& add(std::string_view fixture, std::string_view serial = "SN-1") {
    auto device = server_->register_device(testing::fixture_descriptors(fixture, serial), 0);
    registrations_.emplace_back(device, server_);
    return *device;
  }
  std::unique_ptr<Client> connect() {
    auto client = Client::connect(server_->port());
    EXPECT_TRUE(client);
    return client;
  }
  // A connection that has imported `busid`.
  std::unique_ptr<Client> imported(std::string_view busid) {
    auto client = connect();
    auto reply = client->import(busid);
    EXPECT_EQ(reply.status, 0u);
    return client;
  }

  // On a server that closes a connection whose queue stays full for `stall_limit`: a host that
  // has imported the composite "1-1". Both ends have small kernel buffers, so a host that stops
  // reading fills them within a few kilobytes however the system sizes its buffers.
  std::unique_ptr<Client> small_buffered_importer(std::chrono::milliseconds stall_limit) {
    auto options = test_options();
    options.send_stall_limit = stall_limit;
    options.socket_send_buffer = 4096;
    start(options);
    add("composite.json");
    auto client = Client::connect(server_->port(), 4096);
    if (!client || client->import("1-1").status != 0) return nullptr;
    return client;
  }

  std::shared_ptr<UsbIpServer> server_;
  std::vector<DeviceRegistration> registrations_;
};

TEST_F(ServerTest, BusidsAreTheSmallestFreeNumbers) {
  auto a = server_->register_device(testing::fixture_descriptors("plain.json"), 0);
  auto b = server_->register_device(testing::fixture_descriptors("plain.json"), 0);
  EXPECT_EQ(a->busid(), "1-1");
  EXPECT_EQ(a->devid(), 0x10001u);
  EXPECT_EQ(b->busid(), "1-2");
  EXPECT_EQ(b->devid(), 0x10002u);
  server_->unregister_device("1-1");
  server_->unregister_device("1-9");  // absent: ignored
  auto c = server_->register_device(testing::fixture_descriptors("plain.json"), 0);
  EXPECT_EQ(c->busid(), "1-1");
}

TEST_F(ServerTest, ATakenPortIsSkipped) {
  auto second = UsbIpServer::create(
      UsbIpServer::Options{server_->port(), static_cast<std::uint16_t>(server_->port() + 40), {}});
  ASSERT_TRUE(second);
  EXPECT_GT((*second)->port(), server_->port());
  (*second)->stop();
  auto none = UsbIpServer::create(UsbIpServer::Options{server_->port(), server_->port(), {}});
  ASSERT_FALSE(none);
  EXPECT_FALSE(none.error().message.empty());
}

TEST_F(ServerTest, DeviceList) {
  {
    auto client = connect();
    auto devices = client->list();
    ASSERT_TRUE(devices);
    EXPECT_TRUE(devices->empty());
    EXPECT_TRUE(client->closed_without_reply());
  }
  add("composite.json");
  add("plain.json");
  auto client = connect();
  auto devices = client->list();
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 2u);
  std::map<std::string, Client::DeviceEntry> by_busid;
  for (auto& d : *devices) by_busid[d.busid] = d;
  const auto& composite = by_busid.at("1-1");
  EXPECT_EQ(composite.path, "/tavix/1-1");
  EXPECT_EQ(composite.vendor, 0x054C);
  EXPECT_EQ(composite.product, 0x0CE6);
  EXPECT_EQ(composite.speed, 3u);
  EXPECT_EQ(composite.num_interfaces, 4);
  ASSERT_EQ(composite.interfaces.size(), 4u);
  EXPECT_EQ(composite.interfaces[1], (std::array<std::uint8_t, 4>{1, 2, 0, 0}));
  EXPECT_EQ(composite.interfaces[3], (std::array<std::uint8_t, 4>{3, 0, 0, 0}));
  const auto& plain = by_busid.at("1-2");
  EXPECT_EQ(plain.devnum, 2u);
  EXPECT_EQ(plain.speed, 2u);
  EXPECT_TRUE(client->closed_without_reply());
}

TEST_F(ServerTest, ImportBusyAndUnknown) {
  UsbIpDevice& device = add("composite.json");
  auto first = connect();
  auto reply = first->import("1-1");
  ASSERT_EQ(reply.status, 0u);
  ASSERT_EQ(reply.raw.size(), 320u);
  EXPECT_EQ(reply.device->busid, "1-1");
  EXPECT_EQ(reply.device->bcd_device, 0x0100);
  EXPECT_TRUE(eventually([&] { return device.is_connected(); }));

  auto busy = connect();
  auto second = busy->import("1-1");
  EXPECT_EQ(second.status, 2u);
  EXPECT_EQ(second.raw.size(), 8u);
  EXPECT_TRUE(busy->closed_without_reply());
  // The first connection is undisturbed.
  auto status = first->control(1, 0x80, 0, 0, 0, 2);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->payload, (Bytes{1, 0}));

  auto unknown = connect();
  EXPECT_EQ(unknown->import("1-7").status, 4u);
  EXPECT_TRUE(unknown->closed_without_reply());

  // Once the importing connection closes, the device is importable again.
  first->close();
  EXPECT_TRUE(eventually([&] { return !device.is_connected(); }));
  auto again = connect();
  EXPECT_EQ(again->import("1-1").status, 0u);
}

TEST_F(ServerTest, Enumeration) {
  UsbIpDevice& device = add("composite.json", "SERIAL");
  auto c = imported("1-1");
  auto dd = c->control(1, 0x80, 6, 0x0100, 0, 18);
  ASSERT_TRUE(dd);
  EXPECT_EQ(dd->payload.size(), 18u);
  EXPECT_EQ(dd->payload[16], 3);  // the serial's index, filled in
  auto header = c->control(2, 0x80, 6, 0x0200, 0, 9);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->payload[2], 0x6D);
  auto config = c->control(3, 0x80, 6, 0x0200, 0, 0x6D);
  EXPECT_EQ(config->payload.size(), 0x6Du);
  EXPECT_EQ(c->control(4, 0x80, 6, 0x0300, 0, 255)->payload, (Bytes{4, 3, 9, 4}));
  auto serial = c->control(5, 0x80, 6, 0x0303, 0x0409, 255);
  EXPECT_EQ(serial->payload, (Bytes{14, 3, 'S', 0, 'E', 0, 'R', 0, 'I', 0, 'A', 0, 'L', 0}));
  auto product = c->control(6, 0x80, 6, 0x0302, 0x0409, 255);
  EXPECT_EQ(product->payload.size(), 2u + 2 * 29);
  EXPECT_EQ(c->control(7, 0x80, 6, 0x0600, 0, 10)->payload.size(), 10u);
  EXPECT_EQ(c->control(8, 0x81, 6, 0x2200, 3, 0x18)->payload.size(), 0x18u);
  EXPECT_EQ(c->control(9, 0x00, 9, 1, 0, 0)->status, 0);
  EXPECT_EQ(device.configuration(), 1);
  EXPECT_EQ(c->control(10, 0x01, 11, 1, 1, 0)->status, 0);
  EXPECT_EQ(c->control(11, 0x81, 10, 0, 1, 1)->payload, Bytes{1});
  EXPECT_EQ(c->control(12, 0xC0, 1, 0, 0, 1)->status, kStatusStall);
}

TEST_F(ServerTest, InterruptUnlinkReportsAndReset) {
  UsbIpDevice& device = add("composite.json");
  auto c = imported("1-1");
  Submit in;
  in.seqnum = 20;
  in.direction = 1;
  in.ep = 4;
  in.transfer_buffer_length = 64;
  ASSERT_TRUE(c->submit(in));
  EXPECT_FALSE(c->next_ret(true, 50ms));  // waits for a report
  const Bytes report = {1, 0x7F, 0x80, 0, 0};
  device.post_input_report(report);
  auto answer = c->next_ret(true);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->seqnum, 20u);
  EXPECT_EQ(answer->payload, report);

  // Unlink of a waiting URB and of an answered one.
  in.seqnum = 21;
  ASSERT_TRUE(c->submit(in));
  ASSERT_TRUE(c->send(testing::encode_unlink(22, 21)));
  auto unlinked = c->next_ret(false);
  ASSERT_TRUE(unlinked);
  EXPECT_EQ(unlinked->command, kRetUnlink);
  EXPECT_EQ(unlinked->seqnum, 22u);
  EXPECT_EQ(unlinked->status, kStatusConnReset);
  ASSERT_TRUE(c->send(testing::encode_unlink(23, 20)));
  EXPECT_EQ(c->next_ret(false)->status, 0);

  // Output and feature reports reach the owner.
  Submit out;
  out.seqnum = 24;
  out.direction = 0;
  out.ep = 3;
  out.out_data = {0x02, 0x01, 0x02};
  out.transfer_buffer_length = 3;
  ASSERT_TRUE(c->submit(out));
  EXPECT_EQ(c->next_ret(false)->actual_length, 3u);
  EXPECT_EQ(c->control(25, 0x21, 9, 0x0380, 3, 2, {0x80, 0x01})->actual_length, 2u);
  std::vector<OutputReport> reports;
  device.take_output_reports(reports);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], (OutputReport{2, false, {1, 2}}));
  EXPECT_EQ(reports[1], (OutputReport{0x80, true, {1}}));
  EXPECT_EQ(c->control(26, 0xA1, 1, 0x0305, 3, 41)->payload.size(), 41u);
  EXPECT_EQ(c->control(27, 0xA1, 1, 0x0377, 3, 41)->status, kStatusStall);

  // Port reset: queued reports are gone and the configuration reads 0.
  c->control(28, 0x00, 9, 1, 0, 0);
  device.post_input_report(report);
  EXPECT_EQ(c->control(29, 0x23, 3, 4, 1, 0)->status, 0);
  EXPECT_EQ(c->control(30, 0x80, 8, 0, 0, 1)->payload, Bytes{0});
  in.seqnum = 31;
  ASSERT_TRUE(c->submit(in));
  EXPECT_FALSE(c->next_ret(true, 50ms));
}

TEST_F(ServerTest, IsochronousOutIsPacedIntoTheSink) {
  UsbIpDevice& device = add("composite.json");
  std::mutex mutex;
  std::vector<Bytes> audio;
  device.set_audio_sink([&](std::span<const std::uint8_t> slice) {
    std::lock_guard lock(mutex);
    audio.emplace_back(slice.begin(), slice.end());
  });
  auto c = imported("1-1");
  Submit iso;
  iso.direction = 0;
  iso.ep = 1;
  iso.number_of_packets = 4;
  for (std::uint32_t i = 0; i < 4; ++i) iso.packets.push_back({i * 16, 16});
  iso.out_data.assign(64, 0x33);
  iso.transfer_buffer_length = 64;
  auto start = std::chrono::steady_clock::now();
  for (std::uint32_t s = 1; s <= 2; ++s) {
    iso.seqnum = s;
    ASSERT_TRUE(c->submit(iso));
  }
  for (std::uint32_t s = 1; s <= 2; ++s) {
    auto r = c->next_ret(false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->seqnum, s);
    EXPECT_EQ(r->number_of_packets, 4);
    EXPECT_EQ(r->actual_length, 64u);
    EXPECT_EQ(r->payload.size(), 64u);  // four descriptors
  }
  // Two URBs of 4 packets take 8 ms of real time.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 8ms);
  device.set_audio_sink(nullptr);
  ASSERT_GE(audio.size(), 2u);
  EXPECT_EQ(audio[audio.size() - 1], Bytes(64, 0x33));
}

TEST_F(ServerTest, OwnerDroppingItsRegistrationMidImport) {
  add("composite.json");
  auto c = imported("1-1");
  registrations_.clear();
  EXPECT_TRUE(c->closed_without_reply());
  EXPECT_EQ(connect()->import("1-1").status, 4u);
  auto devices = connect()->list();
  ASSERT_TRUE(devices);
  EXPECT_TRUE(devices->empty());
}

// A host that stops reading fills the socket until the device's sends block; the owner's
// teardown must still end that connection instead of waiting on the blocked send. The stall limit
// is far beyond the test's wait, so it is the teardown that ends the connection; small kernel
// buffers at both ends fill at once however the system sizes its own.
TEST_F(ServerTest, TeardownEndsAConnectionWhoseHostStoppedReading) {
  auto options = test_options();
  options.send_stall_limit = 120s;
  options.socket_send_buffer = 4096;
  start(options);
  add("composite.json");
  auto c = Client::connect(server_->port(), 4096);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->import("1-1").status, 0u);
  std::atomic<bool> stop = false;
  std::atomic<std::uint64_t> sent = 0;
  std::thread flood([&] {
    auto request = testing::encode_submit(testing::control_submit(1, 0x80, 6, 0x0200, 0, 0x6D));
    Bytes batch;
    for (int i = 0; i < 256; ++i) batch.insert(batch.end(), request.begin(), request.end());
    while (!stop.load() && c->send(batch)) sent.fetch_add(1);
  });
  // Both directions are full once the host's sends stop going through.
  std::uint64_t seen = ~std::uint64_t{0};
  auto still_since = std::chrono::steady_clock::now();
  const auto give_up = still_since + 30s;
  while (std::chrono::steady_clock::now() - still_since < 200ms &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
    if (const std::uint64_t now = sent.load(); now != seen) {
      seen = now;
      still_since = std::chrono::steady_clock::now();
    }
  }
  auto teardown = std::async(std::launch::async, [&] { registrations_.clear(); });
  stop = true;
  if (teardown.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "the teardown waits on the blocked send";
    c->shutdown();  // ends the blocked send, so the test itself can end
  }
  // The server's end is gone, but a send into a full window may wait minutes for the kernel to
  // give up on it: the test ends its own end, which ends the send at once.
  c->shutdown();
  flood.join();
  teardown.wait();
}

// A host that imports the device, keeps asking for input reports and never reads the answers:
// the owner's posts (one per engine tick) never wait on it, and the connection ends once its
// queue cannot drain. The duration of each post is reported; speed goals are measured in the
// benchmarks.
TEST_F(ServerTest, AHostThatStopsReadingNeverStallsThePoster) {
  const std::chrono::milliseconds stall_limit = 1s;
  auto c = small_buffered_importer(stall_limit);
  ASSERT_TRUE(c);
  UsbIpDevice& device = registrations_.at(0).device();

  // The host keeps 32 interrupt IN URBs waiting, unlinking the oldest as it adds one (so it
  // never keeps too many waiting), and reads nothing: the answers and RET_UNLINKs flow until the
  // socket is full.
  std::atomic<bool> done = false;
  std::thread host([&] {
    Submit in;
    in.direction = 1;
    in.ep = 4;
    in.transfer_buffer_length = 64;
    for (std::uint32_t k = 1; !done.load(); ++k) {
      in.seqnum = 2 * k;
      Bytes batch = testing::encode_submit(in);
      if (k > 32) {
        Bytes unlink = testing::encode_unlink(2 * k + 1, 2 * (k - 32));
        batch.insert(batch.end(), unlink.begin(), unlink.end());
      }
      if (!c->send(batch)) break;
    }
  });

  constexpr std::size_t kCalls = 10000;
  auto posting = std::async(std::launch::async, [&] {
    std::vector<std::chrono::nanoseconds> took;
    took.reserve(kCalls);
    std::chrono::nanoseconds slowest{0};
    Bytes report(64, 0);
    report[0] = 1;
    // An outer limit only: the connection ends about `stall_limit` after the buffers fill.
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    for (std::size_t i = 0;
         (i < kCalls || device.is_connected()) && std::chrono::steady_clock::now() < give_up; ++i) {
      report[1] = static_cast<std::uint8_t>(i);
      const auto start = std::chrono::steady_clock::now();
      device.post_input_report(report);
      const auto elapsed = std::chrono::steady_clock::now() - start;
      slowest = std::max(slowest, elapsed);
      if (took.size() < kCalls) took.push_back(elapsed);
    }
    std::sort(took.begin(), took.end());
    return std::pair(took, slowest);
  });
  const bool returned = posting.wait_for(150s) == std::future_status::ready;
  EXPECT_TRUE(returned) << "a post waits on the host that stopped reading";
  const bool closed = !device.is_connected();
  EXPECT_TRUE(closed) << "the connection whose queue stays full is closed";
  done = true;
  // Ends a blocked post and the host's blocked send, so the test itself can end: the server
  // closing its end does not always end a send into a full window (it can wait minutes for
  // the kernel to give up on the connection).
  c->shutdown();
  host.join();
  auto [took, slowest] = posting.get();
  ASSERT_EQ(took.size(), kCalls);
  std::printf("post_input_report beside a host that stopped reading: p99 %.1f us, max %.1f us\n",
              std::chrono::duration<double, std::micro>(took[kCalls * 99 / 100]).count(),
              std::chrono::duration<double, std::micro>(slowest).count());
  EXPECT_LT(slowest, stall_limit / 2);
}

// A host that floods requests without reading their answers is closed by the server itself once
// the connection's queue has stayed full past the limit; the device is free again.
TEST_F(ServerTest, AConnectionWhoseQueueStaysFullIsClosed) {
  auto c = small_buffered_importer(300ms);
  ASSERT_TRUE(c);
  UsbIpDevice& device = registrations_.at(0).device();
  std::thread flood([&] {
    auto request = testing::encode_submit(testing::control_submit(1, 0x80, 6, 0x0200, 0, 0x6D));
    Bytes batch;
    for (int i = 0; i < 256; ++i) batch.insert(batch.end(), request.begin(), request.end());
    while (c->send(batch)) {
    }
  });
  EXPECT_TRUE(eventually([&] { return !device.is_connected(); }, 20s));
  c->shutdown();  // ends the flood if the server did not
  flood.join();
  EXPECT_EQ(connect()->import("1-1").status, 0u);
}

// Every malformed request closes its own connection (without a reply where none is due), and
// the server goes on serving the next one.
TEST_F(ServerTest, BadInputClosesTheConnection) {
  add("composite.json");
  auto header = [](std::uint32_t command, std::uint32_t dir, std::uint32_t ep, std::int32_t length,
                   std::int32_t packets) {
    Bytes b(kUrbHeaderSize, 0);
    store_be32(b.data(), command);
    store_be32(b.data() + 12, dir);
    store_be32(b.data() + 16, ep);
    store_be32(b.data() + 24, static_cast<std::uint32_t>(length));
    store_be32(b.data() + 32, static_cast<std::uint32_t>(packets));
    return b;
  };
  Bytes too_many;
  for (std::uint32_t i = 0; i <= kMaxPendingInterruptUrbs; ++i) {
    Bytes one = header(1, 1, 4, 64, -1);
    store_be32(one.data() + 4, i);
    too_many.insert(too_many.end(), one.begin(), one.end());
  }
  Bytes too_many_iso;
  for (std::uint32_t i = 0; i <= kMaxPendingIsoUrbs; ++i) {
    // IN URBs of 1024 packets: each takes a second of real time, so all of them are still
    // waiting when the last arrives.
    Bytes one = header(1, 1, 2, 1024 * 196, 1024);
    store_be32(one.data() + 4, i);
    for (std::uint32_t p = 0; p < 1024; ++p) {
      Bytes d(16, 0);
      store_be32(d.data(), p * 196);
      store_be32(d.data() + 4, 196);
      one.insert(one.end(), d.begin(), d.end());
    }
    too_many_iso.insert(too_many_iso.end(), one.begin(), one.end());
  }
  Bytes over_bound = header(1, 0, 1, kMaxOutTransferLength + 1, -1);
  over_bound.insert(over_bound.end(), {1, 2, 3, 4});
  struct Case {
    const char* what;
    bool import_first;
    Bytes bytes;
  };
  const Case cases[] = {
      {"truncated header", false, {0x01, 0x11, 0x80}},
      {"wrong version", false, {0x01, 0x06, 0x80, 0x05, 0, 0, 0, 0}},
      {"unknown code", false, {0x01, 0x11, 0x80, 0x07, 0, 0, 0, 0}},
      {"reply code as a request", false, {0x01, 0x11, 0x00, 0x05, 0, 0, 0, 0}},
      {"truncated busid", false, {0x01, 0x11, 0x80, 0x03, 0, 0, 0, 0, '1', '-'}},
      {"number_of_packets 1025", true, header(1, 1, 1, 0, 1025)},
      {"number_of_packets -2", true, header(1, 1, 1, 0, -2)},
      {"unknown command", true, header(7, 0, 0, 0, 0)},
      {"a RET as a command", true, header(3, 0, 0, 0, 0)},
      {"OUT length above the bound", true, over_bound},
      {"too many waiting interrupt URBs", true, too_many},
      {"too many waiting isochronous URBs", true, too_many_iso},
  };
  for (const Case& c : cases) {
    auto client = connect();
    ASSERT_TRUE(client) << c.what;
    if (c.import_first) {
      ASSERT_EQ(client->import("1-1").status, 0u) << c.what;
    }
    ASSERT_TRUE(client->send(c.bytes)) << c.what;
    if (!c.import_first) {
      // A half-sent request waits for the rest: end it from this side.
      if (c.bytes.size() < 8 || c.bytes.size() == 10) {
        client->close();
      } else {
        EXPECT_TRUE(client->closed_without_reply()) << c.what;
      }
    } else {
      // Whatever answers were due before the offending message, the connection ends.
      bool ended = false;
      for (int i = 0; i < 200 && !ended; ++i) ended = !client->next_ret(false, 2s);
      EXPECT_TRUE(ended) << c.what;
    }
    // The device is free again and the server serves the next connection.
    EXPECT_TRUE(eventually([&] { return !registrations_[0].device().is_connected(); })) << c.what;
    auto next = connect();
    auto devices = next->list();
    ASSERT_TRUE(devices) << c.what;
    EXPECT_EQ(devices->size(), 1u) << c.what;
  }
  // A busid that is not UTF-8 matches nothing.
  auto client = connect();
  EXPECT_EQ(client->import("1-\xFF").status, 4u);
}

// The bound on connections holds, but a new connection makes room by closing the oldest one that
// has not imported a device; only when every connection holds a device is the new one closed.
TEST_F(ServerTest, ANewConnectionBeyondTheLimitClosesTheOldestIdleOne) {
  std::vector<std::unique_ptr<Client>> held;
  for (std::size_t i = 0; i < kMaxConnections; ++i) held.push_back(connect());
  EXPECT_TRUE(eventually([&] { return server_->connection_count() == kMaxConnections; }));
  auto extra = connect();
  auto devices = extra->list();
  EXPECT_TRUE(devices);
  EXPECT_TRUE(held.front()->closed_without_reply());
  EXPECT_LE(server_->connection_count(), kMaxConnections);
  held.clear();
  EXPECT_TRUE(eventually([&] { return server_->connection_count() == 0; }));

  std::vector<std::unique_ptr<Client>> importers;
  for (std::size_t i = 0; i < kMaxConnections; ++i) {
    add("plain.json");
    importers.push_back(imported(fmt::format("1-{}", i + 1)));
  }
  auto refused = connect();
  EXPECT_TRUE(refused->closed_without_reply());
  for (const DeviceRegistration& r : registrations_) EXPECT_TRUE(r.device().is_connected());
}

// A connection has a few seconds to send its request whole; silence or a partial request then
// closes it without a reply. Once a device is imported, a quiet host is never timed out.
TEST_F(ServerTest, AConnectionThatSendsNoWholeRequestInTimeIsClosed) {
  auto options = test_options();
  options.request_timeout = 200ms;
  start(options);
  add("composite.json");
  auto importer = imported("1-1");
  Bytes import_header = {0x01, 0x11, 0x80, 0x03, 0, 0, 0, 0};
  struct Case {
    const char* what;
    Bytes sent;
  };
  const Case cases[] = {
      {"nothing", {}},
      {"half a header", {0x01, 0x11, 0x80}},
      {"an import header without its busid", import_header},
  };
  for (const Case& c : cases) {
    auto client = connect();
    if (!c.sent.empty()) {
      ASSERT_TRUE(client->send(c.sent)) << c.what;
    }
    EXPECT_TRUE(client->closed_without_reply(10s)) << c.what;
  }
  auto status = importer->control(1, 0x80, 0, 0, 0, 2);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->payload, (Bytes{1, 0}));
}

TEST(ProcessServerTest, StartReturnsTheSameServer) {
  auto a = UsbIpServer::start();
  if (!a) GTEST_SKIP() << "every port of 18128-18143 is taken here: " << a.error().render();
  auto b = UsbIpServer::start();
  ASSERT_TRUE(b);
  EXPECT_EQ(a->get(), b->get());
  EXPECT_GE((*a)->port(), kFirstServerPort);
  EXPECT_LE((*a)->port(), kLastServerPort);
}

TEST(ProcessServerTest, SetupErrorsName) {
  auto bad = serve_device("{}", "S");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, DeviceSetupError::Kind::descriptors);
  EXPECT_TRUE(bad.error().render().starts_with("composite profile: JSON: missing field `id`"))
      << bad.error().render();
  EXPECT_EQ((DeviceSetupError{DeviceSetupError::Kind::server, "Address in use"}.render()),
            "USB/IP server: Address in use");
}

// ---------------------------------------------------------------------------------------------
// Debian's usbip tool as the peer.

struct ToolResult {
  int status = -1;
  std::string output;
};

ToolResult run_tool(const std::string& arguments) {
  std::string command = "usbip " + arguments + " 2>&1";
  ToolResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) result.output += buffer;
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool have_tool() {
  return std::system("command -v usbip >/dev/null 2>&1") == 0;
}

TEST_F(ServerTest, UsbipToolListsTheDevices) {
  if (!have_tool()) GTEST_SKIP() << "the usbip tool is not installed (scripts/install-deps)";
  add("composite.json");
  auto one = run_tool(fmt::format("--tcp-port {} list -r 127.0.0.1", server_->port()));
  EXPECT_EQ(one.status, 0) << one.output;
  EXPECT_NE(one.output.find("1-1:"), std::string::npos) << one.output;
  EXPECT_NE(one.output.find("054c:0ce6"), std::string::npos) << one.output;
  add("plain.json");
  auto two = run_tool(fmt::format("--tcp-port {} list -r 127.0.0.1", server_->port()));
  EXPECT_EQ(two.status, 0) << two.output;
  EXPECT_NE(two.output.find("1-1:"), std::string::npos) << two.output;
  EXPECT_NE(two.output.find("1-2:"), std::string::npos) << two.output;
  EXPECT_NE(two.output.find("1234:5678"), std::string::npos) << two.output;
}

// Local processes holding idle connections never keep the host from listing or importing: with
// 40 sockets open and silent, the tool lists the device, and the importing connection keeps it.
TEST_F(ServerTest, IdleConnectionsNeverLockTheToolOut) {
  if (!have_tool()) GTEST_SKIP() << "the usbip tool is not installed (scripts/install-deps)";
  UsbIpDevice& device = add("composite.json");
  auto importer = imported("1-1");
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(connect());
  EXPECT_TRUE(eventually([&] { return server_->connection_count() == kMaxConnections; }));
  auto listed = run_tool(fmt::format("--tcp-port {} list -r 127.0.0.1", server_->port()));
  EXPECT_EQ(listed.status, 0) << listed.output;
  EXPECT_NE(listed.output.find("1-1:"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("054c:0ce6"), std::string::npos) << listed.output;
  EXPECT_TRUE(device.is_connected());
  auto status = importer->control(1, 0x80, 0, 0, 0, 2);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->payload, (Bytes{1, 0}));
}

bool vhci_present() {
  return std::system("test -d /sys/devices/platform/vhci_hcd.0") == 0;
}

TEST_F(ServerTest, UsbipToolImports) {
  if (!have_tool()) GTEST_SKIP() << "the usbip tool is not installed (scripts/install-deps)";
  UsbIpDevice& device = add("composite.json");
  // An import that ends resets the device, which tells the audio sink to discard: the sign that
  // the tool got as far as the import.
  std::atomic<int> resets = 0;
  device.set_audio_sink([&](std::span<const std::uint8_t> slice) {
    if (slice.empty()) ++resets;
  });
  auto attach = run_tool(fmt::format("--tcp-port {} attach -r 127.0.0.1 -b 1-1", server_->port()));
  if (vhci_present()) {
    // The kernel enumerates the device over the connection the tool handed it.
    EXPECT_EQ(attach.status, 0) << attach.output;
    EXPECT_TRUE(eventually([&] { return device.configuration() != 0; }, 10s));
    run_tool("detach -p 0");
    device.set_audio_sink(nullptr);
    return;
  }
  // Without the vhci-hcd module the tool fails after the import; the device is importable again.
  EXPECT_NE(attach.status, 0) << attach.output;
  EXPECT_TRUE(eventually([&] { return resets.load() > 0 && !device.is_connected(); }))
      << attach.output;
  device.set_audio_sink(nullptr);
  auto client = connect();
  EXPECT_EQ(client->import("1-1").status, 0u);
  GTEST_SKIP() << "imported by the tool; the vhci-hcd module is absent, so the kernel's "
                  "enumeration cannot be shown here: "
               << attach.output;
}

}  // namespace
}  // namespace tavix::usbip
