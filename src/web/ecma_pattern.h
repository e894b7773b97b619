#pragma once
// Bridges the ECMAScript regular expressions of the site adapters to the
// PCRE2 dialect: only \s and \S differ once the compile options line up.

#include <string>
#include <string_view>

namespace web {

// `pattern` with every \s and \S (outside and inside bracket classes)
// spelled out as the ECMAScript white-space set or its complement. The rest
// of the pattern is copied unchanged.
std::string ToPcrePattern(std::string_view pattern);

}  // namespace web
