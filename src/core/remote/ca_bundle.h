// The public root certificates HTTPS answers are checked against, built into
// the program from the system's bundle at build time.
#pragma once

#include <string_view>

namespace corvane::remote {

// The roots as one PEM text; valid for the whole process.
std::string_view ca_bundle_pem();

}  // namespace corvane::remote
