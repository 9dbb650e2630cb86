/*
 * Settles by an exclusive file lock whether this process is the first, and otherwise sends its
 * arguments as one JSON line to the process that is. The claim alternates between trying the lock
 * and knocking on the socket until one succeeds, fails for good or time runs out. The winner's
 * lock descriptor and socket path go into one shared record, which listening needs and releasing
 * uses, so the claim must come first. The sending side uses plain blocking system calls; the
 * receiving side runs on Qt signals.
 */
#include "platform/qt/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "lib/json.h"
#include "lib/logging.h"

namespace dariv {
namespace {

// 1,048,576 bytes, counted for each connection over all its reads.
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr auto kAnswerLimit = std::chrono::seconds(10);

// An lock_fd of -1 means this process does not hold the lock; listening is refused in that state.
struct Instance {
  std::mutex mutex;  // release may come from the watchdog's thread
  int lock_fd = -1;
  std::filesystem::path socket_path;
  // Turns null by itself once the server is deleted, so a later release skips the closing.
  QPointer<QLocalServer> server;
};

Instance& instance() {
  static Instance i;
  return i;
}

// A folder that only this user can enter: made 0700 when missing, refused when it is a link,
// belongs to someone else or is open to others.
Result<std::filesystem::path> private_runtime_dir() {
  std::filesystem::path dir;
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/')
    dir = std::filesystem::path(xdg) / "com.zentaquor.app";
  else
    dir = "/tmp/com.zentaquor.app-" + std::to_string(::getuid());
  // An existing entry passes here whatever it is; the checks below decide whether it will do.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return make_error("cannot create " + dir.string() + ": " + std::strerror(errno));
  struct stat st {};
  // lstat looks at a link itself, not at its target, so a link fails the folder test below.
  if (::lstat(dir.c_str(), &st) != 0) return make_error("cannot inspect " + dir.string() + ": " + std::strerror(errno));
  // The mask picks the group and other bits: 0750 leaves 050 and is refused, 0700 leaves 0.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return make_error(dir.string() + " is not a private folder of this user");
  return dir;
}

// FNV-1a: stable across builds and runs, unlike std::hash.
std::string folder_hash(const std::string& folder) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : folder) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // 16 digits and the closing null; short values are padded, so 255 gives 00000000000000ff.
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// send may take only part of the data, so the loop goes on from what was taken. MSG_NOSIGNAL makes
// a peer that has gone an error return instead of a SIGPIPE that would end the process.
bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Only nobody_listening is tried again by the claim; the other two end it.
enum class Delivery { delivered, nobody_listening, no_answer };

Delivery deliver(const std::filesystem::path& socket_path, const std::string& message) {
  Fd sock{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (sock.fd < 0) return Delivery::nobody_listening;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Equal length is refused too, since strcpy below also writes the closing null.
  if (socket_path.native().size() >= sizeof addr.sun_path) return Delivery::nobody_listening;
  std::strcpy(addr.sun_path, socket_path.c_str());
  if (::connect(sock.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return Delivery::nobody_listening;
  // From here on a process has accepted the connection, so failures count as no_answer and the
  // message is not sent a second time.
  if (!write_all(sock.fd, message)) return Delivery::no_answer;
  ::shutdown(sock.fd, SHUT_WR);
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
  while (answer.find('\n') == std::string::npos) {
    // Worked out anew each round, so interrupted polls and partial answers cannot stretch the
    // total wait beyond the limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Delivery::no_answer;
    pollfd p{sock.fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return Delivery::no_answer;
    char buf[64];
    ssize_t n = ::recv(sock.fd, buf, sizeof buf, 0);
    // Zero means the server hung up without answering, as serve does with a message it refuses.
    if (n <= 0) return Delivery::no_answer;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  return answer == "ok\n" ? Delivery::delivered : Delivery::no_answer;
}

// The kernel supplies the peer's user id, so the peer cannot simply claim another one in its
// message.
bool peer_is_this_user(qintptr fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

void serve(QLocalSocket* socket,
           const std::function<void(const std::vector<std::string>&, const std::string&)>& on_second) {
  // Shared by all calls of the handler below, because a message may arrive in several pieces.
  auto buffer = std::make_shared<QByteArray>();
  QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer, on_second] {
    buffer->append(socket->readAll());
    if (buffer->size() > static_cast<qsizetype>(kMaxMessage)) {
      socket->abort();
      return;
    }
    qsizetype end = buffer->indexOf('\n');
    if (end < 0) return;
    auto message = parse_args_json(std::string(buffer->constData(), static_cast<std::size_t>(end)));
    std::vector<std::string> args;
    std::string cwd;
    bool ok = message && message->is_object();
    if (ok) {
      auto a = message->find("args");
      auto c = message->find("cwd");
      ok = a != message->end() && a->is_array() && c != message->end() && c->is_string();
      if (ok) {
        for (const auto& v : *a) {
          // One entry that is not a string refuses the whole message.
          if (!v.is_string()) ok = false;
          else args.push_back(v.get<std::string>());
        }
        cwd = c->get<std::string>();
      }
    }
    if (!ok) {
      socket->abort();
      return;
    }
    // The answer goes out before on_second runs, so the other process need not wait for whatever
    // that does.
    socket->write("ok\n");
    socket->flush();
    socket->disconnectFromServer();
    on_second(args, cwd);
  });
}

}  // namespace

Result<InstanceRole> claim_single_instance(const std::vector<std::string>& args, const std::string& cwd,
                                           const std::string& app_data_dir) {
  auto dir = private_runtime_dir();
  if (!dir) return make_error(dir.error());
  const std::string name = "instance-" + folder_hash(app_data_dir);
  const auto socket_path = *dir / (name + ".sock");
  const auto lock_path = *dir / (name + ".lock");
  OrderedJson list = OrderedJson::array();
  for (const auto& a : args) list.push_back(a);
  const std::string message = dump_json(OrderedJson{{"args", list}, {"cwd", cwd}}) + "\n";

  // O_CLOEXEC matters for the lock: a flock lasts while any copy of the descriptor is open, so a
  // child that inherited it would keep the lock held.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return make_error("cannot open " + lock_path.string() + ": " + std::strerror(errno));
  // The lock decides who is primary; the socket only carries messages. A primary that is still
  // starting holds the lock before it listens, so a second launch keeps knocking for a while.
  const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
  for (;;) {
    // Tried again each round, so if the primary ends meanwhile this process takes its place.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) break;
    switch (deliver(socket_path, message)) {
      case Delivery::delivered:
        ::close(lock_fd);
        return InstanceRole::handed_over;
      case Delivery::no_answer:
        ::close(lock_fd);
        return make_error("the running instance did not take the arguments");
      case Delivery::nobody_listening:
        // Leaves the switch only; the loop goes on to the deadline check.
        break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::close(lock_fd);
      return make_error("the running instance holds its lock but does not listen");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  {
    // The descriptor stays open from here on, as closing it would give up the lock.
    std::lock_guard lock(instance().mutex);
    instance().lock_fd = lock_fd;
    instance().socket_path = socket_path;
  }
  // A socket left by a process that died: nobody holds the lock, so nobody listens on it.
  ::unlink(socket_path.c_str());
  return InstanceRole::primary;
}

Status listen_for_second_instances(
    std::function<void(const std::vector<std::string>& args, const std::string& cwd)> on_second) {
  auto& i = instance();
  std::lock_guard lock(i.mutex);
  if (i.lock_fd < 0) return make_error("this process is not the primary instance");
  auto* server = new QLocalServer();
  // Must be set before listen, which applies it to the socket it creates.
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(QString::fromStdString(i.socket_path.string()))) {
    std::string error = server->errorString().toStdString();
    delete server;
    return make_error("cannot listen on " + i.socket_path.string() + ": " + error);
  }
  QObject::connect(server, &QLocalServer::newConnection, server, [server, on_second] {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* socket = server->nextPendingConnection()) {
      if (!peer_is_this_user(socket->socketDescriptor())) {
        socket->abort();
        // serve, which would arrange the deletion, is never reached for this socket.
        socket->deleteLater();
        continue;
      }
      serve(socket, on_second);
    }
  });
  i.server = server;
  return ok_status();
}

// The lock goes last, so no other process can become primary while the server and socket are still
// being cleared away.
void release_single_instance() {
  auto& i = instance();
  std::lock_guard lock(i.mutex);
  if (QLocalServer* server = i.server.data()) {
    // The server must close before the next process listens: closing it later would remove that
    // process's socket, which has the same path. It belongs to the Qt thread; from any other (the
    // watchdog's) it is closed there, and given up on after a while when the loop is stuck.
    if (QThread::currentThread() == server->thread()) {
      delete server;
    } else {
      // Shared with the queued call, which may run after the wait below has ended. That call does
      // not take the mutex held here, so the two cannot block each other.
      auto closed = std::make_shared<std::promise<void>>();
      auto done = closed->get_future();
      QMetaObject::invokeMethod(server, [server, closed] { delete server; closed->set_value(); }, Qt::QueuedConnection);
      (void)done.wait_for(std::chrono::seconds(2));
    }
  }
  if (!i.socket_path.empty()) ::unlink(i.socket_path.c_str());
  if (i.lock_fd >= 0) {
    ::close(i.lock_fd);
    // Keeps a second call from closing a number that may by then belong to another file.
    i.lock_fd = -1;
  }
}

}  // namespace dariv
