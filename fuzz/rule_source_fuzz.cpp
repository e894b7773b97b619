// Rule files as anyone may write them: any bytes are read, and either make a
// source whose every field holds what the format promises, or are refused
// with a reason that names its place.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "sources/rule_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::string_view json = input.Rest();
  std::string error = "left over";
  const std::optional<sources::RuleSource> source = sources::ReadRuleSource(json, error);
  if (!source) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(error.empty());
  FUZZ_CHECK(sources::IsRuleKey(source->key));
  FUZZ_CHECK(!source->name.empty());
  FUZZ_CHECK(!source->host.empty() && source->host.find('/') == std::string::npos);
  FUZZ_CHECK(source->scheme == "http" || source->scheme == "https");
  FUZZ_CHECK(source->search.path.find("{query}") != std::string::npos || source->search.post);
  if (source->search.post) FUZZ_CHECK(source->search.post->find("{query}") != std::string::npos);
  if (source->chapters.path) FUZZ_CHECK(source->chapters.path->find("{link}") != std::string::npos);
  return 0;
}
