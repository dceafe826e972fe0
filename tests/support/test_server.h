#pragma once
// Access to the private test server from database tests: its URI, and a
// collection of its own per test, seeded and read back through libmongoc.

#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <dirent.h>
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "db/collection.h"
#include "support/restricted_run.h"
#include "support/temp_dir.h"

namespace gk::testing {

// Set by a test that runs others again as another user, who may not reach
// the build folder: the URI of the server fixture.
inline constexpr char kTestServerUriVariable[] = "GK_TEST_SERVER_URI";

// The URI the server fixture wrote; tests fail loudly when it is not running.
inline std::string test_server_uri() {
  if (const char* given = std::getenv(kTestServerUriVariable)) return given;
  std::ifstream in(std::string(GK_TEST_SERVER_DIR) + "/uri");
  std::string uri;
  std::getline(in, uri);
  if (uri.empty())
    ADD_FAILURE() << "no test server: run through ctest, or scripts/test-server.sh start "
                  << GK_TEST_SERVER_DIR;
  return uri;
}

// A collection with a name unique to the running test, dropped afterwards.
class TestCollection {
 public:
  explicit TestCollection(const std::string& db = "gk_test") : db_(db) {
    gk::db::ensure_driver();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    name_ = std::string(info->test_suite_name()) + "_" + info->name() + "_" + std::to_string(counter()++);
    // A test run again under a restriction (support/restricted_run.h) may
    // run beside the same test of the suite: a name of its own.
    if (const char* run = restricted_run_name()) name_ += std::string("_") + run;
    for (auto& c : name_)
      if (c == '/') c = '_';
    uri_ = test_server_uri();
    client_.reset(mongoc_client_new(uri_.c_str()));
    coll_.reset(mongoc_client_get_collection(client_.get(), db_.c_str(), name_.c_str()));
    // The name is the same in every run: a run that died before its drop
    // must not leave its documents to this one (the server keeps its store).
    mongoc_collection_drop(coll_.get(), nullptr);
  }
  ~TestCollection() {
    if (coll_) mongoc_collection_drop(coll_.get(), nullptr);
  }

  const std::string& db() const { return db_; }
  const std::string& name() const { return name_; }
  const std::string& uri() const { return uri_; }
  mongoc_collection_t* get() const { return coll_.get(); }

  // Inserts documents given as relaxed/canonical extended JSON.
  void insert_json(const std::vector<std::string>& docs) {
    for (const auto& json : docs) {
      bson_error_t error;
      gk::db::BsonPtr doc(bson_new_from_json(reinterpret_cast<const uint8_t*>(json.data()),
                                                  static_cast<ssize_t>(json.size()), &error));
      ASSERT_TRUE(doc) << error.message << " in " << json;
      insert(doc.get());
    }
  }
  void insert(const bson_t* doc) {
    bson_error_t error;
    ASSERT_TRUE(mongoc_collection_insert_one(coll_.get(), doc, nullptr, nullptr, &error))
        << error.message;
  }
  // Every document as canonical extended JSON, in insertion order.
  std::vector<std::string> documents_json() const {
    gk::db::BsonPtr filter(bson_new());
    gk::db::CursorPtr cursor(
        mongoc_collection_find_with_opts(coll_.get(), filter.get(), nullptr, nullptr));
    std::vector<std::string> out;
    const bson_t* doc;
    while (mongoc_cursor_next(cursor.get(), &doc)) {
      char* json = bson_as_canonical_extended_json(doc, nullptr);
      out.emplace_back(json);
      bson_free(json);
    }
    return out;
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::string db_, name_, uri_;
  gk::db::ClientPtr client_;
  gk::db::CollectionPtr coll_;
};

// A server of the test's own, for faults: it can be stopped halfway through
// a test while the shared one keeps running for the tests around it.
class PrivateServer {
 public:
  // environment: assignments put before the start command, for the
  // server's own settings (FERRETDB_...=...).
  explicit PrivateServer(const std::string& environment = "") {
    const std::string cmd = (environment.empty() ? "" : "env " + environment + " ") + script() + " start " +
                            dir_.path().string() + " >/dev/null";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot start a private server: " << cmd;
    std::ifstream in(dir_ / "uri");
    std::getline(in, uri_);
  }
  ~PrivateServer() { stop(); }
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  const std::string& uri() const { return uri_; }
  // The server's pid, for stopping it (SIGSTOP) as a stalled server.
  pid_t pid() const {
    std::ifstream in(dir_ / "pid");
    pid_t pid = 0;
    in >> pid;
    return pid;
  }
  // Inserts make(0), make(1), ... make(n - 1) (each a BsonPtr) into the
  // collection db.name in one bulk write; "" or the driver's message.
  template <class Make>
  std::string insert(const char* db, const char* name, int n, Make make) const {
    gk::db::ClientPtr client(mongoc_client_new(uri_.c_str()));
    gk::db::CollectionPtr coll(mongoc_client_get_collection(client.get(), db, name));
    std::unique_ptr<mongoc_bulk_operation_t, decltype(&mongoc_bulk_operation_destroy)> bulk(
        mongoc_collection_create_bulk_operation_with_opts(coll.get(), nullptr), mongoc_bulk_operation_destroy);
    for (int i = 0; i < n; ++i) mongoc_bulk_operation_insert(bulk.get(), make(i).get());
    bson_error_t error;
    return mongoc_bulk_operation_execute(bulk.get(), nullptr, &error) ? "" : error.message;
  }
  // Kills the server outright, as a crash or a lost machine would, by its
  // pid, and waits until its port refuses connections.
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    std::ifstream in(dir_ / "pid");
    pid_t pid = 0;
    if (!(in >> pid) || pid <= 0 || ::kill(pid, SIGKILL) != 0) {
      ADD_FAILURE() << "cannot kill the private server";
      return;
    }
    const int port = std::atoi(uri_.c_str() + uri_.rfind(':') + 1);
    for (int i = 0; i < 500 && accepts(port); ++i) ::usleep(10'000);
    std::filesystem::remove(dir_ / "pid");
  }

 private:
  static std::string script() { return std::string(GK_SOURCE_DIR) + "/scripts/test-server.sh"; }
  static bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
  }
  TempDir dir_;
  std::string uri_;
  bool stopped_ = false;
};

// A TCP port on the loopback address that nothing listens on.
inline int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    ADD_FAILURE() << "no free port";
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A server that accepts connections and never answers: the kernel completes
// each connection into the listen backlog, nothing ever reads or writes.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      ADD_FAILURE() << "cannot listen";
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::string uri() const { return "mongodb://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// What a job must give back after it returns: its descriptors and its heap.
inline int open_descriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}
// Bytes in use on the C heap (0 under AddressSanitizer, whose leak check
// covers that build instead).
inline std::size_t heap_in_use() { return ::mallinfo2().uordblks; }

}  // namespace gk::testing
