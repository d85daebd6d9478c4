// The links that open the maker's web site in the user's browser.
#include "handlers.h"
#include "program.h"
#include "runtime/runtime.h"

namespace tavrin {

void OpenMakerSite() { runtime::shell_execute(kMakerSiteUrl); }

}  // namespace tavrin
