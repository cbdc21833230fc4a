// `vocab check --extract`: the vocabulary compared with an app's extract.
#include "core/tooling/check.h"

namespace corvane::tooling {

Result<ExtractCheck> check_extract_file(const vocab::Vocabulary&, std::string_view) {
  // The extract reader is not part of this build yet.
  return Error::plain("vocab check --extract is not available yet");
}

}  // namespace corvane::tooling
