/* SPDX-License-Identifier: MIT */
/* The floor of a whole karvel dump or restore: a process of plain C that
 * connects to the bench's tcp peer and moves BYTES in 1 MiB exchanges,
 * writing what it gets to FILE (get) or sending what it reads from FILE
 * (put, an ack per exchange).
 *
 *   karvel_bench_tcp get|put PORT BYTES FILE
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum { Exchange = 1 << 20 };

static int Whole(int fd, char *bytes, size_t size, int writing) {
  while (size > 0) {
    const ssize_t done =
        writing ? write(fd, bytes, size) : read(fd, bytes, size);
    if (done <= 0)
      return 0;
    bytes += done;
    size -= (size_t)done;
  }
  return 1;
}

static int Connect(int port) {
  struct sockaddr_in address;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  if (fd < 0)
    return -1;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons((uint16_t)port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, (const struct sockaddr *)&address, sizeof address) != 0)
    return -1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

int main(int argc, char **argv) {
  static char buffer[Exchange];
  if (argc != 5 || (strcmp(argv[1], "get") != 0 && strcmp(argv[1], "put"))) {
    fprintf(stderr, "usage: karvel_bench_tcp get|put PORT BYTES FILE\n");
    return 2;
  }
  const int put = strcmp(argv[1], "put") == 0;
  const int socketFd = Connect(atoi(argv[2]));
  const int fileFd = put ? open(argv[4], O_RDONLY)
                         : open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (socketFd < 0 || fileFd < 0) {
    perror("karvel_bench_tcp");
    return 1;
  }
  for (long long left = atoll(argv[3]); left > 0;) {
    const uint32_t size = left < Exchange ? (uint32_t)left : Exchange;
    const uint32_t header[2] = {put ? 1u : 0u, size};
    uint32_t ack = 0;
    int ok = Whole(socketFd, (char *)header, sizeof header, 1);
    if (put)
      ok = ok && Whole(fileFd, buffer, size, 0) &&
           Whole(socketFd, buffer, size, 1) &&
           Whole(socketFd, (char *)&ack, sizeof ack, 0);
    else
      ok = ok && Whole(socketFd, buffer, size, 0) &&
           Whole(fileFd, buffer, size, 1);
    if (!ok) {
      perror("karvel_bench_tcp");
      return 1;
    }
    left -= size;
  }
  close(socketFd);
  return close(fileFd) == 0 ? 0 : 1;
}
