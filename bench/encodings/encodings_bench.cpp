// Digests or encodes a file with the library, like `openssl dgst -md5 FILE`
// and `base64 -w0 FILE` do:
//   encodings_bench md5 FILE      prints the digest as hex
//   encodings_bench base64 FILE   writes the Base64 text to stdout
// The file is mapped, not copied. Base64 goes out in pieces of whole 3-byte
// groups, as a streaming caller would write it. The throughput of the
// library calls alone goes to stderr.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ad_encoding.h"

namespace {

double mib_per_s(size_t bytes, std::chrono::steady_clock::duration d) {
  const double s = std::chrono::duration<double>(d).count();
  return s > 0 ? static_cast<double>(bytes) / (1024.0 * 1024.0) / s : 0.0;
}

bool write_all(const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(STDOUT_FILENO, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "md5") != 0 && std::strcmp(argv[1], "base64") != 0)) {
    std::fprintf(stderr, "usage: %s md5|base64 FILE\n", argv[0]);
    return 2;
  }
  const int fd = open(argv[2], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  if (size == 0 || size > 0x7FFFFFFF / 2) {
    std::fprintf(stderr, "file empty or too large\n");
    return 1;
  }
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (map == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }
  const unsigned char* data = static_cast<const unsigned char*>(map);

  std::chrono::steady_clock::duration spent{};
  if (std::strcmp(argv[1], "md5") == 0) {
    char hex[33];
    const auto t0 = std::chrono::steady_clock::now();
    ad_get_md5(data, static_cast<int>(size), hex);
    spent = std::chrono::steady_clock::now() - t0;
    std::printf("%s\n", hex);
    std::fprintf(stderr, "md5 library call: %.0f MiB/s\n", mib_per_s(size, spent));
  } else {
    constexpr size_t kPiece = 3 * 16384;  // whole groups: the pieces' texts join up
    std::vector<char> out(static_cast<size_t>(applib_base64_encode_len(static_cast<int>(kPiece))));
    for (size_t pos = 0; pos < size; pos += kPiece) {
      const size_t n = size - pos < kPiece ? size - pos : kPiece;
      int length = static_cast<int>(out.size());
      const auto t0 = std::chrono::steady_clock::now();
      const int ok = ad_Base64Encode(data + pos, static_cast<int>(n), out.data(), &length);
      spent += std::chrono::steady_clock::now() - t0;
      if (ok != 1 || !write_all(out.data(), static_cast<size_t>(length))) return 1;
    }
    std::fprintf(stderr, "base64 library calls: %.0f MiB/s\n", mib_per_s(size, spent));
  }
  munmap(map, size);
  close(fd);
  return 0;
}
