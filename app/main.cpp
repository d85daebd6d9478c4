// The application object: runs the start-up routine, then ends the process.
#include "handlers.h"
#include "runtime/runtime.h"

int main() {
  runtime::prepare_process();
  // ProgramStart returns only when the message loop has ended, that is with the last window.
  tavrin::ProgramStart();
  runtime::exit(0);
}
