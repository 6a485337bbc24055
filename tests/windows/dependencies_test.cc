// The cross-built dependencies, linked the way the program links them:
// statically, with Winsock at the end, cJSON without import or export.
#include <cjson/cJSON.h>
#include <curl/curl.h>
#include <httplib.h>
#include <modbus.h>
#include <mosquitto.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace {

TEST(WindowsDependencies, CjsonPrintsWithoutWhitespace) {
  cJSON* parsed = cJSON_Parse("{ \"op\" : \"beep\", \"res\" : 0 }");
  ASSERT_NE(parsed, nullptr);
  char* printed = cJSON_PrintUnformatted(parsed);
  EXPECT_STREQ(printed, "{\"op\":\"beep\",\"res\":0}");
  // The printed text is a separate allocation from the parsed tree, so each needs its own release.
  cJSON_free(printed);
  cJSON_Delete(parsed);
}

// libcurl as the notifications need it: Windows' own TLS, the four
// protocols and no others.
TEST(WindowsDependencies, CurlSpeaksHttpAndSmtpOverSchannel) {
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info->ssl_version, nullptr);
  EXPECT_NE(std::string(info->ssl_version).find("Schannel"), std::string::npos) << info->ssl_version;
  std::set<std::string> protocols;
  // The protocol list ends with a null pointer.
  for (const char* const* p = info->protocols; *p; ++p) protocols.insert(*p);
  // Comparing whole sets ignores the order and fails on an extra protocol as well as on a missing
  // one.
  EXPECT_EQ(protocols, (std::set<std::string>{"http", "https", "smtp", "smtps"}));
  curl_global_cleanup();
}

TEST(WindowsDependencies, HttplibServesLoopback) {
  httplib::Server server;
  server.Post("/call", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content("got " + request.body, "text/plain");
  });
  // Binding comes before the thread starts, so the port is known here; listen_after_bind then
  // blocks until stop is called.
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  httplib::Client client("127.0.0.1", port);
  httplib::Result result = client.Post("/call", "{}", "application/json");
  // Stop and join come before the assertions: a failed ASSERT returns at once, and destroying a
  // thread that is still joinable ends the whole program.
  server.stop();
  serving.join();
  // The result is empty when no response came, so it must be checked before it is dereferenced.
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "got {}");
}

TEST(WindowsDependencies, LibmodbusReadsOverLoopbackTcp) {
  modbus_t* slave = modbus_new_tcp("127.0.0.1", 0);
  ASSERT_NE(slave, nullptr);
  // Only eight holding registers are made, addresses 0 to 7. The mapping has to outlive the
  // serving thread, which reads it through map.get().
  std::unique_ptr<modbus_mapping_t, void (*)(modbus_mapping_t*)> map(
      modbus_mapping_new(0, 0, 8, 0), modbus_mapping_free);
  map->tab_registers[3] = 0x1234;
  int listener = modbus_tcp_listen(slave, 1);
  ASSERT_GE(listener, 0);
  sockaddr_in address = {};
  int length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // Serves one connection and one request, then ends; that is all the master below sends.
  std::thread serving([&] {
    if (modbus_tcp_accept(slave, &listener) < 0) return;
    uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
    int n = modbus_receive(slave, request);
    if (n > 0) modbus_reply(slave, request, n, map.get());
  });

  modbus_t* master = modbus_new_tcp("127.0.0.1", ntohs(address.sin_port));
  ASSERT_NE(master, nullptr);
  uint16_t value = 0;
  EXPECT_EQ(modbus_connect(master), 0);
  // The return value is the number of registers read. The value comes back in host byte order, so
  // it compares directly with 0x1234.
  EXPECT_EQ(modbus_read_registers(master, 3, 1, &value), 1);
  EXPECT_EQ(value, 0x1234);
  modbus_close(master);
  modbus_free(master);
  // The thread uses both listener and slave, so it must have ended before they are closed and
  // freed.
  serving.join();
  closesocket(listener);
  modbus_close(slave);
  modbus_free(slave);
}

// libmosquitto's TLS reaches OpenSSL: a CA file that holds no certificate
// is refused when the TLS context is made, right after the TCP connect to a
// loopback listener (which never needs to accept).
TEST(WindowsDependencies, MosquittoRefusesACaFileWithoutCertificates) {
  // On Windows this also starts Winsock, which the plain socket calls below depend on.
  ASSERT_EQ(mosquitto_lib_init(), MOSQ_ERR_SUCCESS);
  int major = 0, minor = 0, revision = 0;
  // The function reports the linked library and the macro the header, so a mismatch between the
  // two fails here.
  EXPECT_EQ(mosquitto_lib_version(&major, &minor, &revision), LIBMOSQUITTO_VERSION_NUMBER);
  EXPECT_EQ(major, LIBMOSQUITTO_MAJOR);

  const std::filesystem::path ca = std::filesystem::temp_directory_path() / "tarnplc-no-ca.pem";
  if (std::FILE* f = std::fopen(ca.string().c_str(), "w")) {
    std::fputs("no certificate here\n", f);
    std::fclose(f);
  }
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(listener, INVALID_SOCKET);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Once the socket listens, the system completes the TCP handshake by itself, so the connect gets
  // as far as TLS.
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  mosquitto* client = mosquitto_new("tarnplc-test", true, nullptr);
  ASSERT_NE(client, nullptr);
  // This succeeds because the file exists and can be opened; its content is not parsed until the
  // connect.
  EXPECT_EQ(mosquitto_tls_set(client, ca.string().c_str(), nullptr, nullptr, nullptr, nullptr), MOSQ_ERR_SUCCESS);
  EXPECT_EQ(mosquitto_connect(client, "127.0.0.1", ntohs(address.sin_port), 30), MOSQ_ERR_TLS);
  mosquitto_destroy(client);
  // The socket is closed before mosquitto_lib_cleanup, which also releases Winsock.
  closesocket(listener);
  std::filesystem::remove(ca);
  EXPECT_EQ(mosquitto_lib_cleanup(), MOSQ_ERR_SUCCESS);
}

}  // namespace
