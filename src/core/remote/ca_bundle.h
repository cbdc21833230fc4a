// The public root certificates HTTPS answers are checked against, built into
// the program at build time from the roots the ca-certificates package ships
// (not from the machine's own bundle, which may hold local additions).
#pragma once

#include <string_view>

namespace corvane::remote {

// The roots as one PEM text; valid for the whole process.
std::string_view ca_bundle_pem();

}  // namespace corvane::remote
