// Keeps the library buildable on its own while its backends are compiled in from src/gtk and
// src/system.
namespace platform {
int layer_version() { return 1; }
}  // namespace platform
