// MainWindow's own handler.
#include "handlers.h"
#include "program.h"
#include "runtime/runtime.h"

namespace tavrin {

// The first completed download uncovers the page; later ones change nothing.
void HideCoverLabel() { runtime::write(kCoverLabel, runtime::prop::kVisible, 0); }

}  // namespace tavrin
