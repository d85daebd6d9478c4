// shell32.dll: opening an address with the user's default handler.
#include <strings.h>

#include <cstdint>

#include "export.h"
#include "platform/system.h"

namespace {
// Results below 33 are errors; anything above means the file was opened.
constexpr std::intptr_t kOpened = 42;
constexpr std::intptr_t kFileNotFound = 2;    // ERROR_FILE_NOT_FOUND
constexpr std::intptr_t kNoAssociation = 31;  // SE_ERR_NOASSOC: no handler for that verb
}  // namespace

// Only the default verb ("open") is known; the parameters, directory and show command have no
// meaning for an address handed to its handler.
TAVRIN_EXPORT std::intptr_t ShellExecuteA(std::uint32_t /*owner*/, const char* verb,
                                          const char* file, const char* /*parameters*/,
                                          const char* /*directory*/, std::int32_t /*show*/) {
  if (verb != nullptr && *verb != '\0' && strcasecmp(verb, "open") != 0) return kNoAssociation;
  if (file == nullptr || !platform::open_uri(file)) return kFileNotFound;
  return kOpened;
}
