#pragma once
// What every fuzz target shares: cutting one input into the arguments of the
// functions under test, and a check that stops the run on a wrong result.
//
// Each piece is copied into a buffer of exactly its own size, so a read one
// byte past the end of any argument is caught by AddressSanitizer and never
// lands in the next piece.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Stops the run like a crash when `condition` does not hold, so the fuzzer
// keeps the input. Unlike assert() it stays in builds with NDEBUG.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

namespace fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  // The next byte; 0 once the input is used up.
  std::uint8_t Byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }

  // The next two bytes, little-endian.
  std::uint16_t Word() {
    const std::uint16_t low = Byte();
    return static_cast<std::uint16_t>(low | (Byte() << 8));
  }

  // The bytes up to the next NUL (which is dropped), or all that is left.
  std::string_view Piece() {
    const std::size_t end = rest_.find('\0');
    const std::string_view piece = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return Own(piece);
  }

  // Everything not yet taken.
  std::string_view Rest() {
    const std::string_view rest = rest_;
    rest_ = {};
    return Own(rest);
  }

 private:
  std::string_view Own(std::string_view bytes) {
    auto& buffer = buffers_.emplace_back(new char[bytes.size()]);
    if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), buffer.get());
    return {buffer.get(), bytes.size()};
  }

  std::string_view rest_;
  std::vector<std::unique_ptr<char[]>> buffers_;
};

}  // namespace fuzz
