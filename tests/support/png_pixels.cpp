// png-pixels: reads a PNG on standard input and writes "WIDTH HEIGHT\n" and then its pixels as rows
// of 8-bit RGBA. The whole-program tests judge their screenshots by these pixels; unfiltering them
// in Python took about a second of CPU a capture.
#include <png.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

int main() {
  std::string data;
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) data.append(buffer, n);

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
    std::fprintf(stderr, "png-pixels: %s\n", image.message);
    return 1;
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "png-pixels: %s\n", image.message);
    return 1;
  }
  std::printf("%u %u\n", image.width, image.height);
  if (std::fwrite(pixels.data(), 1, pixels.size(), stdout) != pixels.size() || std::fflush(stdout) != 0) return 1;
  return 0;
}
