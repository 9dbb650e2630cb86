// What the HTTP service writes to the host log: the method, scheme, host and outcome, never a
// header, a query or a body. (Transfers themselves are tested against a real server in
// tests/integration/http_fetch_test.py.)
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "fake_host.h"
#include "lib/base64.h"
#include "log_capture.h"

using namespace dariv;

namespace {

// A loopback port with nothing listening on it.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace

TEST(HttpPlugin, LogsNeitherHeadersNorQueriesNorBodies) {
  test::LogCapture log("%l %n %v");
  test::FakeHost host;
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/users/a@b/photo?access_token=s3cret";
  auto rid = test::call(host, "plugin:http|fetch",
                        Json{{"method", "POST"},
                             {"url", url},
                             {"headers", Json::array({Json::array({"Authorization", "Bearer tok3n"})})},
                             {"body", encode_base64("password=hunter2")}});
  ASSERT_TRUE(rid.ok()) << rid.error();
  auto head = test::call(host, "plugin:http|fetch_send", Json{{"rid", *rid}});
  ASSERT_FALSE(head.ok());
  EXPECT_NE(head.error().find("Failed to connect to 127.0.0.1"), std::string::npos) << head.error();
  const std::string text = log.text();
  EXPECT_NE(text.find("warning brelmo::http fetch POST http://127.0.0.1 failed: Failed to connect"), std::string::npos)
      << text;
  for (const char* secret : {"tok3n", "Bearer", "s3cret", "hunter2", "a@b", "photo"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
}
