/*
 * Decides whether a loopback client belongs to this process by joining two views under /proc. The
 * endpoints are first written the way the kernel's TCP table writes them, so rows can be matched
 * as plain text; the matching row gives a socket inode, which is then looked for among this
 * process's own descriptors. Nothing is kept between calls.
 */
#include "brellix/tunnel/peer_check.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace brellix {

namespace {

std::string hex_word(std::uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

// The inode of the socket with these two ends, or 0.
unsigned long find_inode(const std::string& table, const std::string& local,
                         const std::string& remote) {
  // A table that cannot be opened fails every read here, which ends in 0 just as a missing row
  // does.
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string sl, loc, rem, st, queues, timer, retr, uid, timeout;
    unsigned long inode = 0;
    if (!(fields >> sl >> loc >> rem >> st >> queues >> timer >> retr >> uid >> timeout >> inode))
      continue;
    if (loc == local && rem == remote)
      return inode;
  }
  return 0;
}

bool own_socket_inode(unsigned long inode) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir)
    return false;
  const std::string want = "socket:[" + std::to_string(inode) + "]";
  bool found = false;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.')
      continue;
    std::string path = std::string("/proc/self/fd/") + e->d_name;
    char target[64];
    // readlink adds no terminating zero, so n bounds the text. A target cut at 63 bytes cannot
    // match by mistake, since the wanted text is at most 29 bytes.
    ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0)
      continue;
    if (std::string_view(target, static_cast<std::size_t>(n)) == want) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

std::string proc_net_address(const boost::asio::ip::tcp::endpoint& ep) {
  std::string out;
  if (ep.address().is_v4()) {
    auto b = ep.address().to_v4().to_bytes();
    std::uint32_t v;
    std::memcpy(&v, b.data(), 4);  // the kernel prints the address word as stored
    out = hex_word(v);
  } else {
    auto b = ep.address().to_v6().to_bytes();
    for (int i = 0; i < 16; i += 4) {
      std::uint32_t v;
      std::memcpy(&v, b.data() + i, 4);
      out += hex_word(v);
    }
  }
  char port[6];
  std::snprintf(port, sizeof port, "%04X", ep.port());
  return out + ":" + port;
}

bool opened_by_this_process(const boost::asio::ip::tcp::endpoint& peer,
                            const boost::asio::ip::tcp::endpoint& listener) {
  const char* table = peer.address().is_v4() ? "/proc/net/tcp" : "/proc/net/tcp6";
  // The client's row has the peer as its local end; the accepted socket has the same pair swapped.
  unsigned long inode = find_inode(table, proc_net_address(peer), proc_net_address(listener));
  return inode != 0 && own_socket_inode(inode);
}

}  // namespace brellix
