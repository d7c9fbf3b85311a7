// Whatever bytes a screen file or a caller's line holds, the local screen
// stays inside its 80x25 cells and the renderer and key decoder keep up.
// Fuzz seeds: VTITLE.ANS
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kit/term/keys.h"
#include "kit/term/renderer.h"
#include "kit/term/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kit::Screen screen;
  kit::Renderer renderer;
  kit::KeyDecoder keys;
  const size_t half = size / 2;
  screen.feed(bytes.substr(0, half));
  (void)renderer.frame(screen);
  screen.feed(bytes.substr(half));
  (void)renderer.frame(screen);
  if (screen.cursor_col() < 1 || screen.cursor_col() > 80 || screen.cursor_row() < 1 || screen.cursor_row() > 24)
    __builtin_trap();
  keys.feed(bytes, 0.0);
  size_t out = 0;
  for (double t : {0.0, 1.0})
    for (auto e = keys.next(t); e.kind != kit::KeyDecoder::Kind::none; e = keys.next(t)) ++out;
  if (out > size) __builtin_trap();
  return 0;
}
