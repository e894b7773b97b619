// gzip decoding of any body, under a small output cap. Input: two bytes for
// the cap, then the body.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "web/gzip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::size_t cap = input.Word();
  const std::string_view body = input.Rest();

  // The cap holds, and a larger one only adds to the end: decoding stops
  // at the cap, it does not change what comes before it.
  const std::string small = web::GzipDecompress(body, cap);
  FUZZ_CHECK(small.size() <= cap);
  const std::string large = web::GzipDecompress(body, 4 * cap + 65536);
  FUZZ_CHECK(large.size() <= 4 * cap + 65536);
  FUZZ_CHECK(large.compare(0, small.size(), small) == 0);
  FUZZ_CHECK(small.size() == cap || small == large);

  // Packing and unpacking gives the bytes back; a second member follows on.
  const std::string packed = web::GzipCompress(body);
  FUZZ_CHECK(web::GzipDecompress(packed) == body);
  FUZZ_CHECK(web::GzipDecompress(packed + packed) == std::string(body) + std::string(body));
  return 0;
}
